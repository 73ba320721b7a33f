// Base64 (RFC 4648, standard alphabet, with padding) for the automation
// calls that move whole files as text.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

QString encodeBase64(QByteArrayView data);

// Decodes `text`; ASCII white space (space, tab, CR, LF) anywhere is ignored,
// so wrapped text decodes. Anything else outside the alphabet, a length that
// is not a multiple of four, padding other than one or two "=" at the very
// end, or non-zero bits under the padding is refused: nullopt, with the
// reason in `error` when given. Never a partial result.
std::optional<QByteArray> decodeBase64(QStringView text, QString* error = nullptr);
