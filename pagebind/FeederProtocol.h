// The feeder protocol: the JSON messages between a feeder and the page model
// (docs/page-model.md fixes them).
//
// A feeder sends a snapshot when a page has loaded and an event for each
// user action; it takes command batches. A message that is not valid JSON
// or breaks the protocol is refused whole with a reason that names the
// field; the model is then left as it was.
#pragma once

#include "pagebind/PageModel.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace pagebind::protocol {

struct Result {
    bool ok = false;
    int generation = 0; // the model's generation after the message
    QString error; // why a message was refused
    bool delivered = false; // an event that was routed (not dropped)
};

// Applies a "snapshot" or "event" message to the model.
Result Apply(PageModel& model, const QByteArray& json);

// A command batch message of the commands (PageModel::TakeCommands).
QByteArray CommandBatch(int generation, const std::vector<PageCommand>& commands);

// The snapshot message of a page tree (what a feeder sends).
QByteArray Snapshot(const PageTree& tree);
QJsonObject TreeJson(const PageTree& tree);
// A page tree from its JSON form; false with the reason.
bool TreeFromJson(const QJsonObject& page, PageTree& tree, QString& error);

// The model's documents in walk order, in the element form of the
// protocol: what two feeders of the same page must agree on.
QJsonArray DocumentsJson(const PageModel& model);

// Names of the event kinds ("click") and their dispatch ids.
QString EventKindName(int32_t id);
bool EventKindFromName(const QString& name, int32_t& id);

} // namespace pagebind::protocol
