// How the service programs tell the user something: message boxes and the
// About box go through IServicePrompt, so that their dialogs run on Qt's
// offscreen platform in tests with a recording prompt in its place.
// CServicePrompt shows Qt message boxes; on a platform without a screen for
// a person (offscreen, minimal) it writes the text to stderr instead and
// returns at once, so that nothing waits for nobody.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

enum class ServiceIcon { None, Error, Warning, Information };

class IServicePrompt {
public:
    virtual ~IServicePrompt() = default;
    virtual void MessageBox(const QString& caption, const QString& text, ServiceIcon icon) = 0;
    // The About box: the program's icon, `text` and an OK button.
    virtual void About(const QString& caption, const QString& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool Question(const QString& caption, const QString& text, ServiceIcon icon) = 0;
};

class CServicePrompt : public IServicePrompt {
public:
    void SetOwner(QWidget* owner) { m_owner = owner; }
    void MessageBox(const QString& caption, const QString& text, ServiceIcon icon) override;
    void About(const QString& caption, const QString& text) override;
    // Unattended: the text on stderr and No.
    bool Question(const QString& caption, const QString& text, ServiceIcon icon) override;
    // True on a platform where no person sees a box.
    static bool IsUnattended();

private:
    QPointer<QWidget> m_owner;
};
