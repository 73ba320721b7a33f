#include "ui/web/HtmlDialog.h"

#include "doc/QVNomiraDoc.h"
#include "ui/web/HtmlPageView.h"

#include <QFileInfo>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace uiweb {

namespace {

// The menus' handle of a modeless dialog.
class DialogHandle : public IHtmlDialog {
public:
    explicit DialogHandle(CHtmlDialog* dialog)
        : dialog_(dialog)
        , url_(dialog->Request().url)
        , fragment_(dialog->Request().fragment)
    { }
    ~DialogHandle() override
    {
        // The menus let go of a dialog that still stands (CloseHtmlDialog,
        // a document that closes): it goes the same way as a closed one.
        if (dialog_) {
            dialog_->disconnect(); // its closing must not call back
            dialog_->hide();
            dialog_->deleteLater();
        }
    }
    QString Url() const override { return url_; }
    QString Fragment() const override { return fragment_; }
    void BringToFront() override
    {
        if (dialog_) {
            dialog_->show();
            dialog_->raise();
            dialog_->activateWindow();
        }
    }

private:
    QPointer<CHtmlDialog> dialog_;
    QString url_;
    QString fragment_;
};

QUrl addressOf(const HtmlDialogRequest& request)
{
    if (request.url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || request.url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return QUrl(request.url);
    QUrl address = QUrl::fromLocalFile(request.url);
    if (!request.fragment.isEmpty())
        address.setFragment(request.fragment);
    return address;
}

} // namespace

CHtmlDialog::CHtmlDialog(CQVNomiraDoc& doc, const HtmlDialogRequest& request, const pageurl::Folders& folders,
    QWidget* parent, std::shared_ptr<ulvek::script::IDispatchObject> external)
    : QDialog(parent)
    , request_(request)
{
    view_ = new CHtmlPageView(doc, this);
    view_->Page()->SetBindingAllowed(request.customSite);
    if (request.customSite)
        view_->Page()->SetExternal(std::move(external));
    view_->SetFolders(folders);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(request.width, request.height);
    if (!request.resizable)
        setFixedSize(request.width, request.height);
    if (!request.title.isEmpty())
        setWindowTitle(request.title);
    else
        connect(view_->WebView(), &QWebEngineView::titleChanged, this, &QWidget::setWindowTitle);
    connect(view_->Page(), &QWebEnginePage::windowCloseRequested, this, &QDialog::reject);
    view_->Navigate(addressOf(request));
}

CHtmlDialog::~CHtmlDialog() = default;

pageurl::Folders PageFolders(CQVNomiraDoc& doc, const QString& programDataFolder)
{
    pageurl::Folders folders;
    const QString templatePath = doc.GetParDatabase().GetTemplatePath();
    if (!templatePath.isEmpty())
        folders.templateFolder = QFileInfo(templatePath).absolutePath();
    folders.dataFolder = programDataFolder;
    return folders;
}

void InstallHtmlDialogs(
    CQVNomiraDoc& doc, const QString& programDataFolder, QWidget* parent, ExternalProvider external)
{
    QPointer<QWidget> owner(parent);
    doc.SetHtmlDialogFactory([&doc, programDataFolder, owner, external](
                                 const HtmlDialogRequest& request) -> std::unique_ptr<IHtmlDialog> {
        pageurl::Folders folders = PageFolders(doc, programDataFolder);
        if (!request.customSite)
            folders.pageFolder = request.pageFolder;
        auto* dialog = new CHtmlDialog(
            doc, request, folders, owner, request.customSite && external ? external() : nullptr);
        if (request.modal) {
            dialog->exec();
            delete dialog;
            return nullptr;
        }
        const int id = request.id;
        QObject::connect(dialog, &QDialog::finished, dialog, [&doc, dialog, id] {
            // The menus' handle deletes it (later: its page may be the
            // caller of window.close()); a dialog they no longer know
            // goes by itself.
            if (!doc.Menus().CloseHtmlDialog(id)) {
                dialog->disconnect();
                dialog->deleteLater();
            }
        });
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->show();
        return std::make_unique<DialogHandle>(dialog);
    });
}

} // namespace uiweb
