#include "web/ui/browser_ie.h"

#include "web/browser/in_page_action_names.h"
#include "web/web_browser_registry.h"

#include "foundation/log.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"
#include "platform/ui/window_widget_access.h"
#include "session/host_link_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>

namespace {

// Messages of the browser's queue (the numbers its callers post).
constexpr UINT MSG_NAVIGATE = 42096;
constexpr UINT MSG_STOP = 42097;
constexpr UINT MSG_REFRESH = 42098;
constexpr UINT MSG_BACK = 42099;
constexpr UINT MSG_FORWARD = 42100;
constexpr UINT MSG_CALL_SCRIPT = 42101;
constexpr UINT MSG_RESIZE = 42102;
constexpr UINT MSG_SHOW = 42103;
constexpr UINT MSG_CALL_SCRIPT_COMPLETE = 42104;
constexpr UINT MSG_NAVIGATE_FRAME = 42356;
constexpr UINT MSG_DOCUMENT_COMPLETE = 42369;
constexpr UINT MSG_APPLY_ZOOM = 42370;
constexpr DWORD NAVIGATE_NO_HISTORY = 2;
constexpr std::size_t SCRIPT_LINK_MAX = 1100;  // bytes of a script link's text handed on

constexpr const char16_t* CONTROL_CLASS = u"KelvaraWebControl";
constexpr double ZOOM_FACTORS[] = {0.7, 0.85, 1.0, 1.2, 1.5};

// The style sheet that takes the underline off links when the browser
// settings ask for no underlined links.
constexpr const char* NO_UNDERLINE_SCRIPT =
    "(function(){var s=document.createElement('style');"
    "s.textContent='a{text-decoration:none !important}';"
    "(document.head||document.documentElement).appendChild(s);})();";

// The page's window takes the wheel and the focus the program hands it
// (the terminal window passes its wheel here): they go to the page, never
// back to the parent, which would hand them here again.
void wheel_page(LONG_PTR browser, int delta);
void focus_page(LONG_PTR browser);

LRESULT control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_MOUSEWHEEL:
        wheel_page(GetWindowLongPtr(hwnd, GWLP_USERDATA), static_cast<std::int16_t>(HighWord(static_cast<DWORD>(wparam))));
        return 0;
    case WM_SETFOCUS:
        focus_page(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        return 0;
    // The on-screen buttons over the page are its children: their presses
    // and drawing belong to the terminal window, as for the buttons over a
    // terminal screen.
    case WM_COMMAND:
    case WM_DRAWITEM:
        return SendMessage(GetParent(hwnd), message, wparam, lparam);
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

bool is_file_url(const QUrl& url) { return url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0; }

class BrowserIE;

class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile* profile, BrowserIE* owner) : QWebEnginePage(profile), owner_(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override {
        // Script errors of a page go to the log only; no box is shown.
        if (level == ErrorMessageLevel)
            LogLine(2, LOG_WEB, "Page script error: %s (%s:%d)", message.toUtf8().constData(),
                    source.toUtf8().constData(), line);
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        LogLine(2, LOG_WEB, "A page asked for a new window: refused.");
        return nullptr;
    }

private:
    BrowserIE* owner_;
};

class MainFrameIE : public CBrowserFrame {
public:
    MainFrameIE(CBrowser* browser, std::function<int(const std::u16string&, int)> call)
        : CBrowserFrame(browser), call_(std::move(call)) {}
    int CallScript(const std::u16string& script, int wait) override { return call_(script, wait); }

private:
    std::function<int(const std::u16string&, int)> call_;
};

struct QueuedMessage {
    UINT message;
    WPARAM wparam;
    std::u16string text;
    std::u16string target;
    QByteArray post;
};

class BrowserIE final : public CBrowser {
public:
    BrowserIE(int session, bool enhanced, const BrowserHostWindows& windows);
    ~BrowserIE() override;

    int GetBrowserKind() override { return 0; }
    bool IsReady() override { return CBrowser::IsReady() && control_ != nullptr; }
    std::uintptr_t GetControlWindow() override { return reinterpret_cast<std::uintptr_t>(control_); }
    std::uintptr_t GetDocumentWindow() override { return reinterpret_cast<std::uintptr_t>(control_); }
    bool Navigate(const std::u16string& url, DWORD flags, const char16_t* target, const BYTE* post,
                  DWORD post_length) override;
    bool NavigateFrame(const char* frame_path, const std::u16string& url) override;
    bool ShowHtml(const char* html, int history) override;
    bool Stop() override {
        post({MSG_STOP, 0, {}, {}, {}});
        EndBusy(true);
        return true;
    }
    bool Refresh() override { return post({MSG_REFRESH, 0, {}, {}, {}}); }
    bool CanGoBack() override { return CBrowser::CanGoBack() && view_ && history_step(-1) >= 0; }
    bool GoBack() override { return post({MSG_BACK, 0, {}, {}, {}}); }
    bool CanGoForward() override { return CBrowser::CanGoForward() && view_ && history_step(1) >= 0; }
    bool GoForward() override { return post({MSG_FORWARD, 0, {}, {}, {}}); }
    int GetZoomLevel(bool force) override;
    int SetZoomLevel(int level, int flag) override;
    bool Resize() override { return post({MSG_RESIZE, 0, {}, {}, {}}); }
    bool Show(bool show) override { return post({MSG_SHOW, show ? 1u : 0u, {}, {}, {}}); }
    bool HandleKey(DWORD key, bool page_handlers_only) override;
    bool DoDeferredWork() override;
    void ExpireSessionCookies() override {
        if (profile_) profile_->cookieStore()->deleteSessionCookies();
    }

    // A wheel turn over the page (120 a notch, positive away from the user).
    void wheel(int delta) {
        if (page_) page_->runJavaScript(QStringLiteral("window.scrollBy(0,%1);").arg(-delta * 100 / 120),
                                        QWebEngineScript::ApplicationWorld);
    }
    void focus() {
        if (view_) view_->setFocus();
    }
    // Whether a navigation may go to the URL: the file rule.
    bool file_url_allowed(const QUrl& url) const;
    // An in-page action or script link as a navigation: true when it was
    // one (the navigation is then cancelled and the action queued, or
    // refused for a page that is not trusted).
    bool page_action(const QUrl& url, QWebEnginePage::NavigationType type);
    // A page's request for a frame: the frames of the page on display.
    void frame_requested(const QUrl& url) { frame_urls_.push_back(url.toString().toStdString()); }
    void main_frame_requested() { frame_urls_.clear(); }
    std::string OwnPageFile() override { return temp_file_; }
    void navigation_starting(const QUrl& url, QWebEnginePage::NavigationType type);
    // A back or forward step onto a generated page shown without a history
    // entry goes one step further: true when the step was replaced.
    bool skip_page_without_history(const QUrl& url);

protected:
    void ShowBusyCursor(bool busy) override {
        if (view_) view_->setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
    }

private:
    bool post(QueuedMessage message);
    void run_queue();
    void handle(const QueuedMessage& m);
    void document_complete(bool ok);
    void apply_zoom();
    void fit_to_parent();
    int call_script(const std::u16string& script, int wait);
    void set_status_text(const QString& text);

    BrowserHostWindows windows_;
    HWND control_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    GuardedPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    std::deque<QueuedMessage> queue_;
    bool drain_posted_ = false;
    std::string temp_file_;
    int zoom_ = -1;
    bool zoom_applied_ = false;
    bool loading_ = false;
    std::deque<std::u16string> scripts_after_load_;
    // The addresses of the frames the page on display asked for (since its
    // own request): a navigation is trusted only when all of them are.
    std::vector<std::string> frame_urls_;
    // The engine gives every load a history entry: the entries of generated
    // pages shown without one are noted here (by index) and stepped over.
    std::set<int> no_history_items_;
    bool next_load_no_history_ = false;
    int shown_item_ = -1;  // the entry of the page last completed
    QWebEnginePage::NavigationType last_navigation_ = QWebEnginePage::NavigationTypeTyped;
    // The entry `direction` steps away that is not a generated page without
    // history; -1 when there is none.
    int history_step(int direction) const;
    bool popup_pending_ = false;
    bool popup_showing_ = false;
    QPoint popup_at_;

    // Resizes the page with the terminal window; keeps the page under the
    // windows put over it (the on-screen buttons are the page window's
    // children), however the engine restacks its view.
    class ParentWatch : public QObject {
    public:
        explicit ParentWatch(BrowserIE* owner) : owner_(owner) {}
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Resize && object != owner_->view_) owner_->fit_to_parent();
            if ((event->type() == QEvent::ChildAdded || event->type() == QEvent::ZOrderChange ||
                 event->type() == QEvent::Show) &&
                owner_->view_ && !lowering_) {
                // Lowering sends ZOrderChange again.
                lowering_ = true;
                owner_->view_->lower();
                lowering_ = false;
            }
            return false;
        }

    private:
        BrowserIE* owner_;
        bool lowering_ = false;
    };
    std::unique_ptr<ParentWatch> parent_watch_;
    // Every request of the pages (frames, images, scripts, reads): a file:
    // URL only under the file rule.
    class FileRuleInterceptor : public QWebEngineUrlRequestInterceptor {
    public:
        explicit FileRuleInterceptor(BrowserIE* owner) : owner_(owner) {}
        void interceptRequest(QWebEngineUrlRequestInfo& info) override {
            if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) owner_->main_frame_requested();
            else if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
                owner_->frame_requested(info.requestUrl());
            if (!is_file_url(info.requestUrl()) || owner_->file_url_allowed(info.requestUrl())) return;
            LogLine(3, LOG_WEB, "A page's file: link refused: %s", info.requestUrl().toString().toUtf8().constData());
            info.block(true);
        }

    private:
        BrowserIE* owner_;
    };
    std::unique_ptr<FileRuleInterceptor> interceptor_;
    // Dropped first in the destructor: callbacks the engine still runs then
    // find it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    // The program's own loads come as typed navigations; every other kind
    // was started by a page (a link, a script, a form, a server's redirect).
    if (owner_->page_action(url, type)) return false;
    if (is_file_url(url) && !owner_->file_url_allowed(url)) {
        LogLine(3, LOG_WEB, "A page's file: link refused: %s", url.toString().toUtf8().constData());
        return false;
    }
    if (main_frame && type == NavigationTypeBackForward && owner_->skip_page_without_history(url)) return false;
    if (main_frame) owner_->navigation_starting(url, type);
    return true;
}

BrowserIE::BrowserIE(int session, bool enhanced, const BrowserHostWindows& windows)
    : CBrowser(session, true, enhanced), windows_(windows) {
    if (!windows.parent || !IsWindow(windows.parent)) return;
    WNDCLASS wc;
    wc.lpfnWndProc = control_proc;
    wc.lpszClassName = CONTROL_CLASS;
    WNDCLASS existing;
    if (!GetClassInfo(CONTROL_CLASS, &existing)) RegisterClass(&wc);
    RECT client{};
    GetClientRect(windows.parent, &client);
    control_ = CreateWindowEx(0, CONTROL_CLASS, u"", WS_CHILD | WS_VISIBLE, 0, 0, client.right - client.left,
                              client.bottom - client.top, windows.parent, 0, nullptr);
    QWidget* host = control_ ? WindowWidgetForInput(control_) : nullptr;
    if (control_) SetWindowLongPtr(control_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (!host) {
        if (control_) DestroyWindow(control_);
        control_ = nullptr;
        return;
    }
    // Each session its own profile, so its cookies and cache are its own.
    const QString name = QStringLiteral("session-%1").arg(session);
    profile_ = new QWebEngineProfile(name);
    const QString root = QString::fromStdString(KelvaraHomeFolder()) + QStringLiteral("/web/") + name;
    QDir().mkpath(root);
    profile_->setPersistentStoragePath(root + QStringLiteral("/storage"));
    profile_->setCachePath(root + QStringLiteral("/cache"));
    profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A page from a file may open the files beside it (the file rule below
    // decides which); every request of a page passes the interceptor.
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    interceptor_ = std::make_unique<FileRuleInterceptor>(this);
    profile_->setUrlRequestInterceptor(interceptor_.get());
    profile_->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, m_sSettings.m_bDownloadImages != 0);
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, [](QWebEngineDownloadRequest* download) {
        LogLine(3, LOG_WEB, "A page's download refused: %s", download->url().toString().toUtf8().constData());
        download->cancel();
    });
    if (!AnchorUnderlineWanted()) {
        QWebEngineScript style;
        style.setName(QStringLiteral("kelvara-link-style"));
        style.setInjectionPoint(QWebEngineScript::DocumentReady);
        style.setWorldId(QWebEngineScript::ApplicationWorld);
        style.setRunsOnSubFrames(true);
        style.setSourceCode(QString::fromLatin1(NO_UNDERLINE_SCRIPT));
        profile_->scripts()->insert(style);
    }

    view_ = new QWebEngineView(host);
    page_ = new GuardedPage(profile_, this);
    page_->setParent(view_);
    view_->setPage(page_);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The web menu takes the place of the engine's own context menu.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view_, &QWidget::customContextMenuRequested, [this](const QPoint& at) {
        popup_pending_ = true;
        popup_at_ = view_->mapToGlobal(at);
    });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, [](QWebEngineNewWindowRequest& request) {
        LogLine(2, LOG_WEB, "A page's new window refused: %s", request.requestedUrl().toString().toUtf8().constData());
    });
    QObject::connect(page_, &QWebEnginePage::featurePermissionRequested,
                     [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                         LogLine(2, LOG_WEB, "A page's permission request %d refused: %s", int(feature),
                                 origin.toString().toUtf8().constData());
                         page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(page_, &QWebEnginePage::titleChanged, [this](const QString& title) {
        SetTitle(title.toStdU16String());
    });
    QObject::connect(page_, &QWebEnginePage::linkHovered, [this](const QString& url) { set_status_text(url); });
    QObject::connect(page_, &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            LogLine(2, LOG_WEB, "Page failed to load: %s (%s)", info.url().toString().toUtf8().constData(),
                    info.errorString().toUtf8().constData());
        post({MSG_DOCUMENT_COMPLETE, info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ? 1u : 0u, {}, {}, {}});
    });
    m_pBrowserMainPage = std::make_unique<MainFrameIE>(
        this, [this](const std::u16string& script, int wait) { return call_script(script, wait); });
    parent_watch_ = std::make_unique<ParentWatch>(this);
    if (QWidget* parent = WindowWidgetForInput(windows.parent)) parent->installEventFilter(parent_watch_.get());
    host->installEventFilter(parent_watch_.get());
    view_->installEventFilter(parent_watch_.get());
    LogLine(0, LOG_WEB, "Control Window: 0x%08X", unsigned(reinterpret_cast<std::uintptr_t>(control_)));
}

BrowserIE::~BrowserIE() {
    if (QWidget* parent = windows_.parent ? WindowWidgetForInput(windows_.parent) : nullptr)
        parent->removeEventFilter(parent_watch_.get());
    queue_.clear();
    alive_.reset();
    // The page goes before the view and its profile.
    delete page_;
    delete view_;
    view_ = nullptr;
    page_ = nullptr;
    if (profile_) profile_->setUrlRequestInterceptor(nullptr);
    delete profile_;
    profile_ = nullptr;
    if (control_) {
        SetWindowLongPtr(control_, GWLP_USERDATA, 0);
        DestroyWindow(control_);
    }
    control_ = nullptr;
    if (!temp_file_.empty()) std::remove(temp_file_.c_str());
    set_status_text(QString());
}

bool BrowserIE::post(QueuedMessage message) {
    if (!view_) return false;
    queue_.push_back(std::move(message));
    if (!drain_posted_) {
        drain_posted_ = true;
        QMetaObject::invokeMethod(view_, [this] { run_queue(); }, Qt::QueuedConnection);
    }
    return true;
}

void BrowserIE::run_queue() {
    drain_posted_ = false;
    while (!queue_.empty() && view_) {
        const QueuedMessage m = std::move(queue_.front());
        queue_.pop_front();
        handle(m);
    }
}

bool BrowserIE::file_url_allowed(const QUrl& url) const {
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (path.isEmpty() || url.hasQuery() || !url.host().isEmpty()) return false;
    if (!temp_file_.empty() && path == QDir::cleanPath(QString::fromStdString(temp_file_))) return true;
    // Inside the folder of a start address that is itself a file: URL.
    const QUrl home(QString::fromStdString(HomeUrl()));
    if (!is_file_url(home) || !home.host().isEmpty()) return false;
    const QString folder = QFileInfo(QDir::cleanPath(home.toLocalFile())).absolutePath();
    if (folder.isEmpty() || folder == QLatin1String("/")) return false;
    return path.startsWith(folder + QLatin1Char('/'));
}

bool BrowserIE::page_action(const QUrl& url, QWebEnginePage::NavigationType type) {
    const std::string text = url.toString().toStdString();
    const bool script_link = url.scheme().compare(QLatin1String("qvs"), Qt::CaseInsensitive) == 0;
    std::u16string error;
    const int code = script_link ? ZUM_NONE : ParseInPageAction(Utf8ToUtf16(text), &error, false);
    if (!script_link && code == ZUM_NONE) return false;
    EndBusy(true);
    // Asked by the program, or by the page on display and every frame it holds.
    bool trusted = type == QWebEnginePage::NavigationTypeTyped;
    if (!trusted && type != QWebEnginePage::NavigationTypeRedirect) {
        const CBrowserFrame* main = GetMainFrame();
        trusted = main && IsPageTrusted(main->GetUrl()) && IsPageTrusted(view_->url().toString().toStdString());
        for (const std::string& frame : frame_urls_)
            if (!IsPageTrusted(frame)) trusted = false;
    }
    if (!trusted && (script_link || !InPageActionAllowedForUntrustedPage(code))) {
        LogLine(2, LOG_WEB, "Untrusted page %s: %s %s refused", view_->url().toString().toUtf8().constData(),
                script_link ? "script link" : "in-page action", text.c_str());
        return true;
    }
    if (script_link) {
        std::string rest = url.toString(QUrl::FullyDecoded).toStdString().substr(4);
        if (rest.size() > SCRIPT_LINK_MAX) rest.resize(SCRIPT_LINK_MAX);
        Browser_run_web_script(GetSessionIndex(), rest);
        return true;
    }
    Browser_queue_in_page_action(this, code, error);
    SetScannerModeFromAction(code);
    return true;
}

int BrowserIE::history_step(int direction) const {
    const QWebEngineHistory* history = view_->history();
    for (int i = history->currentItemIndex() + direction; i >= 0 && i < history->count(); i += direction)
        if (!no_history_items_.count(i)) return i;
    return -1;
}

bool BrowserIE::skip_page_without_history(const QUrl& url) {
    QWebEngineHistory* history = view_->history();
    const int current = history->currentItemIndex();
    // The engine may have moved its current entry to the step's target
    // already; the direction is then the one from the page last shown.
    int direction = 0;
    int stepped_onto = -1;
    if (history->currentItem().url() == url && current != shown_item_) {
        direction = current < shown_item_ ? -1 : 1;
        stepped_onto = current;
    } else if (history->canGoBack() && history->backItem().url() == url) {
        direction = -1;
        stepped_onto = current - 1;
    } else if (history->canGoForward() && history->forwardItem().url() == url) {
        direction = 1;
        stepped_onto = current + 1;
    }
    if (direction == 0 || !no_history_items_.count(stepped_onto)) return false;
    int target = -1;
    for (int i = stepped_onto + direction; i >= 0 && i < history->count() && target < 0; i += direction)
        if (!no_history_items_.count(i)) target = i;
    if (target >= 0) {
        const QWebEngineHistoryItem item = history->itemAt(target);
        QMetaObject::invokeMethod(
            view_, [this, item] { if (view_) view_->history()->goToItem(item); }, Qt::QueuedConnection);
    }
    return true;
}

void BrowserIE::navigation_starting(const QUrl& url, QWebEnginePage::NavigationType type) {
    last_navigation_ = type;
    if (!url.toString().startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive)) m_bNavigating = true;
    loading_ = true;
    BeginBusy();
}

bool BrowserIE::Navigate(const std::u16string& url, DWORD flags, const char16_t* target, const BYTE* post_data,
                         DWORD post_length) {
    if (!IsReady() || url.empty()) return false;
    QueuedMessage m{MSG_NAVIGATE, flags, url, target ? std::u16string(target) : std::u16string(), {}};
    if (post_data && post_length) m.post = QByteArray(reinterpret_cast<const char*>(post_data), int(post_length));
    return post(std::move(m));
}

bool BrowserIE::NavigateFrame(const char* frame_path, const std::u16string& url) {
    if (!IsReady() || url.empty()) return false;
    return post({MSG_NAVIGATE_FRAME, 0, url, Utf8ToUtf16(frame_path ? frame_path : ""), {}});
}

bool BrowserIE::ShowHtml(const char* html, int history) {
    if (!IsReady()) return false;
    EndBusy(true);
    if (!html || !*html) return Navigate(u"about:blank", 0, nullptr, nullptr, 0);
    // A new private file, written whole, then renamed over the session's
    // page file: no other user can plant a link under the name or read the page.
    const std::string folder = WebPageFileFolder();
    if (folder.empty()) {
        LogLine(4, LOG_WEB, "Failed assert: %s, %05d", "FALSE", __LINE__);
        return false;
    }
    char name[32];
    std::snprintf(name, sizeof name, "XKP_BIE_TMP_%d.htm", GetSessionIndex());
    const std::string target = JoinPath(folder, name);
    std::string written;
    std::FILE* file = CreateUniqueFile(folder, "XKP_BIE_", ".tmp", 0600, written);
    if (!file) {
        LogLine(4, LOG_WEB, "Failed assert: %s, %05d", "FALSE", __LINE__);
        temp_file_.clear();
        return false;
    }
    const std::size_t length = std::strlen(html);
    const bool ok = std::fwrite(html, 1, length, file) == length && std::fflush(file) == 0;
    std::fclose(file);
    if (!ok || std::rename(written.c_str(), target.c_str()) != 0) {
        LogLine(4, LOG_WEB, "Failed assert: %s, %05d", "bWritten", __LINE__);
        std::remove(written.c_str());
        temp_file_.clear();
        return false;
    }
    temp_file_ = target;
    // The page on display is this file already: shown again.
    if (view_ && QDir::cleanPath(view_->url().toLocalFile()) == QString::fromStdString(target) &&
        is_file_url(view_->url()))
        return post({MSG_REFRESH, history == 0 ? NAVIGATE_NO_HISTORY : 0u, {}, {}, {}});
    const std::u16string url = QUrl::fromLocalFile(QString::fromStdString(target)).toString().toStdU16String();
    if (!Navigate(url, history == 0 ? NAVIGATE_NO_HISTORY : 0, nullptr, nullptr, 0)) {
        std::remove(target.c_str());
        temp_file_.clear();
        return false;
    }
    return true;
}

void BrowserIE::handle(const QueuedMessage& m) {
    switch (m.message) {
    case MSG_NAVIGATE: {
        EndBusy(true);
        const QString text = QString::fromStdU16String(m.text);
        const QUrl url = QUrl::fromUserInput(text);
        if (!url.isValid()) {
            LogLine(3, LOG_WEB, "Error reported during navigation: %s", text.toUtf8().constData());
            return;
        }
        if (!m.target.empty()) {
            // A named frame of the page goes to the URL; the rules of the page's
            // own navigations apply to it.
            const QJsonArray args{QString::fromStdU16String(m.target), url.toString()};
            page_->runJavaScript(
                QStringLiteral("(function(a){var f=window.frames[a[0]];if(f)f.location.href=a[1];})(%1);")
                    .arg(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))),
                QWebEngineScript::ApplicationWorld);
            return;
        }
        next_load_no_history_ = (m.wparam & NAVIGATE_NO_HISTORY) != 0;
        if (!m.post.isEmpty()) {
            QWebEngineHttpRequest request(url, QWebEngineHttpRequest::Post);
            request.setPostData(m.post);
            page_->load(request);
        } else {
            page_->load(url);
        }
        BeginBusy();
        return;
    }
    case MSG_STOP: page_->triggerAction(QWebEnginePage::Stop); return;
    case MSG_REFRESH:
        next_load_no_history_ = (m.wparam & NAVIGATE_NO_HISTORY) != 0;
        page_->triggerAction(QWebEnginePage::Reload);
        return;
    case MSG_BACK: page_->triggerAction(QWebEnginePage::Back); return;
    case MSG_FORWARD: page_->triggerAction(QWebEnginePage::Forward); return;
    case MSG_CALL_SCRIPT:
    case MSG_CALL_SCRIPT_COMPLETE:
        if (m.message == MSG_CALL_SCRIPT_COMPLETE && loading_) {
            scripts_after_load_.push_back(m.text);
            return;
        }
        page_->runJavaScript(QString::fromStdU16String(m.text), QWebEngineScript::MainWorld);
        return;
    case MSG_RESIZE: fit_to_parent(); return;
    case MSG_SHOW:
        if (m.wparam) {
            ShowWindow(control_, SW_SHOW);
            view_->setFocus();
        } else {
            ShowWindow(control_, SW_HIDE);
            set_status_text(QString());
        }
        return;
    case MSG_NAVIGATE_FRAME: {
        const std::string path = Utf16ToUtf8(m.target);
        if (path.empty()) {
            handle({MSG_NAVIGATE, 0, m.text, {}, {}});
            return;
        }
        handle({MSG_NAVIGATE, 0, m.text, m.target, {}});
        return;
    }
    case MSG_DOCUMENT_COMPLETE: document_complete(m.wparam != 0); return;
    case MSG_APPLY_ZOOM: apply_zoom(); return;
    default: return;
    }
}

void BrowserIE::document_complete(bool) {
    LogLine(0, LOG_WEB, "HandleDocumentComplete - Starting Processing");
    loading_ = false;
    // A new entry drops the ones it replaced (those after it); a generated
    // page without history marks its own.
    const int index = view_->history()->currentItemIndex();
    if (last_navigation_ != QWebEnginePage::NavigationTypeBackForward &&
        last_navigation_ != QWebEnginePage::NavigationTypeReload)
        no_history_items_.erase(no_history_items_.lower_bound(index), no_history_items_.end());
    shown_item_ = index;
    if (next_load_no_history_) no_history_items_.insert(index);
    else if (last_navigation_ == QWebEnginePage::NavigationTypeReload) no_history_items_.erase(index);
    next_load_no_history_ = false;
    const QUrl url = view_->url();
    if (GetMainFrame()) {
        if (LogLevelEnabled(2)) LogLine(2, LOG_WEB, "Url: %s", url.toString().toUtf8().constData());
        // The page source arrives later; the frame keeps the last page until
        // then, and takes the address with the source it belongs to, so its
        // META actions are judged by their own page. A page deleted first
        // calls back with nothing, which is dropped.
        std::weak_ptr<bool> alive = alive_;
        const std::string address = url.toString().toStdString();
        page_->toHtml([this, alive, address](const QString& html) {
            if (alive.expired()) return;
            if (CBrowserFrame* frame = GetMainFrame()) {
                frame->SaveUrl(address);
                frame->SetPageSource(html.toStdString());
                // The scanner mode the pages chose holds on the new page.
                ReapplyScannerMode();
            }
        });
    }
    EndBusy(true);
    m_bNavigating = false;
    SetUiUpdatePending();
    // The console hears the page's zoom level and what may be used on it.
    const int session = GetSessionIndex();
    Host_link().SM_send_browser_event(session, DWORD(GetZoomLevel(false) + ZUM_ZOOM_0));
    Host_link().SM_send_browser_event(session, CanGoBack() ? ZUM_BACK_ENABLE : ZUM_BACK_DISABLE);
    Host_link().SM_send_browser_event(session, CanGoForward() ? ZUM_FORWARD_ENABLE : ZUM_FORWARD_DISABLE);
    Host_link().SM_send_browser_event(session, HasHomePage() ? ZUM_HOME_ENABLE : ZUM_HOME_DISABLE);
    Host_link().SM_send_browser_event(session, IsZoomEnabled() ? ZUM_ZOOM_ENABLE : ZUM_ZOOM_DISABLE);
    while (!scripts_after_load_.empty()) {
        page_->runJavaScript(QString::fromStdU16String(scripts_after_load_.front()), QWebEngineScript::MainWorld);
        scripts_after_load_.pop_front();
    }
    post({MSG_APPLY_ZOOM, 0, {}, {}, {}});
    LogLine(0, LOG_WEB, "HandleDocumentComplete - Done Processing");
}

void BrowserIE::apply_zoom() {
    if (zoom_applied_) {
        GetZoomLevel(true);
        return;
    }
    zoom_applied_ = true;
    const int wanted = m_sSettings.m_nZoomLevel;
    const int current = GetZoomLevel(true);
    if (wanted < 0 || (wanted == current && current != 0)) return;
    LogLine(0, LOG_WEB, "CBrowser_IE::BrowserThread(): applying zoom level setting to CBrowser_IE instance: %d", wanted);
    SetZoomLevel(wanted, 0);
}

int BrowserIE::GetZoomLevel(bool force) {
    if ((force || zoom_ < 0) && view_) {
        // The level whose factor is nearest the view's.
        const double factor = view_->zoomFactor();
        int best = 0;
        for (int i = 1; i < 5; ++i)
            if (std::abs(ZOOM_FACTORS[i] - factor) < std::abs(ZOOM_FACTORS[best] - factor)) best = i;
        zoom_ = best;
    }
    return zoom_;
}

int BrowserIE::SetZoomLevel(int level, int) {
    if (level >= 0) zoom_applied_ = true;
    const int current = GetZoomLevel(true);
    const int stored = level < 0 ? current : std::min(level, 4);
    if (stored != current && view_) {
        view_->setZoomFactor(ZOOM_FACTORS[stored]);
        zoom_ = stored;
    }
    Host_link().SM_send_browser_event(GetSessionIndex(), DWORD(stored + ZUM_ZOOM_0));
    SetUiUpdatePending();
    return stored;
}

bool BrowserIE::HandleKey(DWORD key, bool page_handlers_only) {
    if (!view_) return false;
    // The page's own key handlers first.
    if (CBrowser::HandleKey(key, page_handlers_only)) return true;
    if (page_handlers_only) return false;
    // A queued web key is a character for the page's focused element.
    if ((key & 0x10000) == 0) return false;
    const char16_t ch = static_cast<char16_t>(key & 0xFFFF);
    QWidget* target = view_->focusProxy() ? view_->focusProxy() : view_;
    int qt_key = 0;
    switch (ch) {
    case 0x08: qt_key = Qt::Key_Backspace; break;
    case 0x09: qt_key = Qt::Key_Tab; break;
    case 0x0D: qt_key = Qt::Key_Return; break;
    case 0x1B: qt_key = Qt::Key_Escape; break;
    default: qt_key = 0;
    }
    const QString text = qt_key == Qt::Key_Tab || qt_key == Qt::Key_Backspace ? QString() : QString(QChar(ch));
    QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, qt_key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
    return true;
}

bool BrowserIE::DoDeferredWork() {
    if (popup_pending_ && !popup_showing_) {
        popup_showing_ = true;
        const QPoint at = popup_at_;
        popup_pending_ = false;
        if (windows_.show_popup_menu) windows_.show_popup_menu(GetSessionIndex(), at.x(), at.y());
        popup_showing_ = false;
        return true;
    }
    return CBrowser::DoDeferredWork();
}

int BrowserIE::call_script(const std::u16string& script, int wait) {
    if (!view_) return -1;
    return post({wait ? MSG_CALL_SCRIPT_COMPLETE : MSG_CALL_SCRIPT, 0, script, {}, {}}) ? 0 : -1;
}

void BrowserIE::set_status_text(const QString& text) {
    if (windows_.status_bar && IsWindow(windows_.status_bar)) {
        const std::u16string t = text.toStdU16String();
        SendMessage(windows_.status_bar, SB_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
    }
}

void BrowserIE::fit_to_parent() {
    if (!control_ || !windows_.parent) return;
    RECT client{};
    GetClientRect(windows_.parent, &client);
    MoveWindow(control_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
}

void wheel_page(LONG_PTR browser, int delta) {
    if (browser) reinterpret_cast<BrowserIE*>(browser)->wheel(delta);
}

void focus_page(LONG_PTR browser) {
    if (browser) reinterpret_cast<BrowserIE*>(browser)->focus();
}

}  // namespace

CBrowser* CreateBrowserIE(int session, bool enhanced_engine, const BrowserHostWindows& windows) {
    // Remote debugging of the pages is never offered.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    return new BrowserIE(session, enhanced_engine, windows);
}

std::string WebPageFileFolder() {
    const std::string folder = KelvaraRuntimeFolder();
    return LocalChannelPrivateFolder(folder) ? folder : std::string();
}

double WebZoomFactor(int level) { return ZOOM_FACTORS[std::clamp(level, 0, 4)]; }
