#include "document/DocSeams.h"

#include <cstdio>

namespace {

// Nobody is asked: a question's answer is the button that commits to
// nothing, so an unattended run never says "yes" on the user's behalf.
class CDefaultUserPrompt : public IUserPrompt {
public:
    int MessageBox(const QString& text, unsigned type, unsigned helpId) override
    {
        (void)helpId;
        std::fprintf(stderr, "Ulvek_Nomira: %s\n", qPrintable(text));
        switch (type & mb::ButtonMask) {
        case mb::OkCancel:
            return mb::IdOk;
        case mb::YesNo:
            return mb::IdNo;
        case mb::YesNoCancel:
            return mb::IdCancel;
        default:
            return mb::IdOk;
        }
    }

    QString PromptSaveFileName(const QString& proposed, const QString& folder) override
    {
        (void)proposed;
        (void)folder;
        return {};
    }

    bool CanAsk() const override { return false; }
};

} // namespace

IUserPrompt& DefaultUserPrompt()
{
    static CDefaultUserPrompt prompt;
    return prompt;
}
