// CCompareOptionsDlg: what a comparison compares (all parameters or the
// shown menu or recipe), with what (the drive, another configuration file,
// the default values) and whether the report is also saved to a file. The
// grid view reads the choices after OK (docs/parameter-task.md).
//
// GUI thread only.
#pragma once

#include <QDialog>

class IUserPrompt;
class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CCompareOptionsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr unsigned IDS_INVALID_FILE = 202;

    enum ReportMode { ShowOnly = 0, Save = 1 };
    enum CompareWith { WithDrive = 0, WithFile = 1, WithDefaults = 2 };
    enum CompareWhat { AllParameters = 0, ShownList = 1 };

    // folder: where a saved report goes by default; stamp: the time stamp of
    // its name ("ReportCompare_<stamp>.xml").
    CCompareOptionsDlg(const QString& folder, const QString& stamp, bool connected, IUserPrompt& prompt,
        QWidget* parent = nullptr);

    QString ReportPath() const { return m_reportPath; }
    int GetReportMode() const { return m_reportMode; }
    int GetCompareWith() const { return m_compareWith; }
    int GetCompareWhat() const { return m_compareWhat; }
    QString OtherFile() const { return m_otherFile; }
    bool ReportFolderValid() const { return m_folderValid; }

    // The controls, for the frame's tests and automation.
    void SetReportMode(int mode);
    void SetCompareWith(int with);
    void SetCompareWhat(int what);
    void SetReportPathText(const QString& path);
    void SetOtherFileText(const QString& path);
    bool IsCompareWithEnabled(int with) const;

public slots:
    void accept() override;

private:
    void readControls();
    void updateEnabled();

    IUserPrompt& m_prompt;
    QString m_folder;
    QString m_reportPath;
    QString m_otherFile;
    int m_reportMode = ShowOnly;
    int m_compareWith = WithDrive;
    int m_compareWhat = AllParameters;
    bool m_folderValid = false;
    QButtonGroup* m_reportGroup = nullptr;
    QButtonGroup* m_withGroup = nullptr;
    QButtonGroup* m_whatGroup = nullptr;
    QLineEdit* m_reportEdit = nullptr;
    QPushButton* m_reportButton = nullptr;
    QLineEdit* m_otherEdit = nullptr;
    QPushButton* m_otherButton = nullptr;
};
