// CNoteDlg: edits the free note of the configuration, which its file keeps.
// OK takes the edited text (GetNote, with CR LF line breaks as the document
// keeps notes); Cancel leaves the note as it was. The
// main frame stores an accepted note in the document and marks it modified
// (CMainFrame::EditUserNote).
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

class CNoteDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNoteDlg(const QString& note, QWidget* parent = nullptr);

    // The note: the edited text after OK, else the one given.
    QString GetNote() const { return m_note; }

    void accept() override;

private:
    QString m_note;
    QPlainTextEdit* m_edit = nullptr;
};
