#pragma once
// The browser host's classes and what its files share: the page with its
// navigation guard, the frames, the queued messages and the host itself
// (CBrowser_IE), split by topic: browser_ie.cpp (the host's life, its queue,
// loads, zoom and settings, and the module's entry points),
// browser_ie_navigation.cpp, browser_ie_certificates.cpp, browser_ie_keys.cpp
// (keys, pointer and drag scrolling), browser_ie_elements.cpp (the page's
// form elements) and browser_ie_frames.cpp (frames and their script calls).
//
// Private to the web engine's library and module; GUI thread only.

#include "web/engine/browser_ie.h"

#include "web/browser/form_navigation.h"
#include "web/browser/frame_scripts.h"
#include "web/browser/in_page_action_names.h"
#include "web/browser/navigation_guard.h"
#include "web/browser/page_input.h"
#include "web/browser/page_log.h"
#include "web/protocol/browser_certificates.h"
#include "web/protocol/cached_web_items.h"
#include "web/protocol/http_errors.h"
#include "web/protocol/http_headers.h"
#include "web/protocol/loopback_proxy.h"
#include "web/engine/web_engine_module.h"
#include "web/engine/web_url_schemes.h"
#include "web/web_browser_registry.h"
#include "web/in_page_actions.h"
#include "web/web_connection.h"
#include "web/web_features.h"

#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/pass_marks.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/system_event_wait.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"
#include "platform/ui/window_widget_access.h"
#include "platform/ui/virtual_keys.h"
#include "session/terminal_port.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QJsonObject>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QAuthenticator>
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
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace browser_ie {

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
// Posted to the page's window behind the user's input (browser_ie_keys.cpp).
constexpr UINT MSG_INPUT_MARK = 42371;
constexpr DWORD NAVIGATE_NO_HISTORY = 2;
// How long a frame's navigation waits for its frame to appear.
constexpr int FRAME_WAIT_MS = 1000;
// The error a navigation to an address that cannot be one reports.
constexpr DWORD NAVIGATION_BAD_ADDRESS = 0x80070057;

// The form elements of the page and of every frame reachable from it, in
// document order, each with the path of its frame ("" the page, "S0" its
// first frame, "S0S1" that frame's second), its place in its document and
// whether it has the focus. Runs in the program's own script world, which
// the page's scripts neither see nor replace.
constexpr const char* COLLECT_ELEMENTS_SCRIPT = R"JS((function(){
var out=[],active=-1,counter=0,parents=new Map(),nextParent=0;
function deepActive(){var a=document.activeElement;
 while(a&&(a.tagName=='IFRAME'||a.tagName=='FRAME')){var d=null;try{d=a.contentDocument;}catch(x){}if(!d)break;a=d.activeElement;}
 return a;}
var focused=deepActive();
function walk(doc,path){var all=doc.getElementsByTagName('*');
 for(var i=0;i<all.length;i++){var e=all[i],t=e.tagName.toLowerCase(),src=counter++;
  if(t=='iframe'||t=='frame'){var d=null,k=-1,w=doc.defaultView;
   for(var j=0;w&&j<w.frames.length;j++)if(w.frames[j]===e.contentWindow)k=j;
   try{d=e.contentDocument;}catch(x){}
   if(d&&k>=0)walk(d,path+'S'+k);continue;}
  if(t!='input'&&t!='textarea'&&t!='select'&&t!='a')continue;
  var p=e.parentNode;if(!parents.has(p))parents.set(p,nextParent++);
  if(e===focused)active=out.length;
  out.push({path:path,i:i,src:src,html:e.outerHTML,tag:t,type:t=='input'?String(e.type||'text').toLowerCase():'',
   name:String(e.name||''),value:t=='select'?String(e.selectedIndex):String(e.value==null?'':e.value),
   tab:e.tabIndex,checked:!!e.checked,parent:parents.get(p)});}}
walk(document,'');
return {elements:out,active:active};})())JS";

// Finds an element by its frame path and place (the list's r): the
// functions the scripts below share.
constexpr const char* ELEMENT_LOOKUP_SCRIPT = R"JS(
function kelvaraElement(r){var w=window,parts=r.path.split('S').slice(1);
 for(var k=0;k<parts.length;k++){if(!w)return null;w=w.frames[+parts[k]];}
 if(!w)return null;try{return w.document.getElementsByTagName('*')[r.i]||null;}catch(x){return null;}}
function kelvaraActive(){var a=document.activeElement;
 while(a&&(a.tagName=='IFRAME'||a.tagName=='FRAME')){var d=null;try{d=a.contentDocument;}catch(x){}if(!d)break;a=d.activeElement;}
 return a;}
function kelvaraFocus(e){e.focus();var t=e.tagName;
 if((t=='TEXTAREA'||(t=='INPUT'&&/^(text|password|file|search|email|tel|url|number)$/i.test(e.type)))&&e.select)
  try{e.select();}catch(x){}}
)JS";

// A JSON value as the text of a script argument.
QString json_text(const QJsonValue& value);
// A form element from the element script's record of it.
FormElement form_element_of(const QVariantMap& m);
// An element's address for the lookup: its frame path and place.
QJsonObject element_address(const QVariantMap& m);

inline bool is_file_url(const QUrl& url) { return url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0; }

// Whether a title the engine reports only spells the page's address: the
// whole URL, or for a local file its name or path, or the name of the
// session's own page file (whose load may not have committed yet).
inline bool title_stands_for_address(const QString& title, const QUrl& url, const std::string& own_page_file) {
    if (title.isEmpty()) return false;
    if (title == url.toString() || title == url.toDisplayString()) return true;
    if (is_file_url(url) && (title == url.fileName() || title == url.toLocalFile())) return true;
    if (own_page_file.empty()) return false;
    const QString own = QString::fromStdString(own_page_file);
    return title == own || title == own.section(QLatin1Char('/'), -1);
}

// Gives every frame of the page the guard against a form submitted twice
// with the same data within the duplicate delay (browser_ie_navigation.cpp).
void install_repeated_submit_guard(QWebEnginePage* page);
// The messages one document of a page may send the program from its
// console each second; the rest are counted in the page and their number
// reported once a second as a console line that starts with
// console_drops_reported().
constexpr int PAGE_CONSOLE_MESSAGES_PER_SECOND = 100;
void install_console_bound(QWebEnginePage* page);
const QString& console_drops_reported();
// The console line the guard writes when it cancels a submission: a fixed
// text and a random number drawn once a run. The guard runs in a world of
// its own, so a page can neither read the number nor write the line.
const QString& repeated_submit_cancelled();
// Gives every frame of the page the repair of a doubled first character in
// an empty text field (browser_ie_keys.cpp).
void install_first_character_repair(QWebEnginePage* page);
// The listener of the mark keys that tell when the page has handled the
// input before them (BrowserIE::after_page_input).
void install_key_marks(QWebEnginePage* page);

class BrowserIE;

class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile* profile, BrowserIE* owner) : QWebEnginePage(profile), owner_(owner) {}
    ~GuardedPage() override {
        Log_page_console_dropped(console_gate_, origin().toStdString());
        Log_page_lines_dropped(log_limit_, origin().toStdString());
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override {
        // What the page's frames and workers send past the program's
        // allowance is counted here, before anything is made of it. The
        // program's own lines (a cancelled post, the page's count of what it
        // kept back), told by a short prefix, are always taken.
        const bool own_line = level == InfoMessageLevel && (message == repeated_submit_cancelled() ||
                                                            message.startsWith(console_drops_reported()));
        const DWORD now = GetTickCount();
        if (!own_line && !Page_console_admit(console_gate_, now)) {
            // Their count is told once the second is over.
            if (!console_report_due_) {
                console_report_due_ = true;
                QTimer::singleShot(int(1000 - (now - console_gate_.second_start)), this, [this] {
                    console_report_due_ = false;
                    Log_page_console_dropped(console_gate_, origin().toStdString());
                });
            }
            return;
        }
        if (level == InfoMessageLevel && message == repeated_submit_cancelled()) {
            LogLine(2, LOG_WEB, "The same post again within %u ms: not sent", unsigned(DUPLICATE_NAVIGATION_MS));
            return;
        }
        if (level == InfoMessageLevel && message.startsWith(console_drops_reported())) {
            // The page's own count: digits only are taken.
            bool number = false;
            const qulonglong dropped = message.mid(console_drops_reported().size()).trimmed().toULongLong(&number);
            if (number)
                LogLine(2, LOG_WEB, "Console messages of a page not sent to the program (over %d a second): %llu",
                        PAGE_CONSOLE_MESSAGES_PER_SECOND, dropped);
            return;
        }
        // A page's console goes to the log as the page's own lines, escaped
        // and limited; script errors at the default level, the rest at the
        // trace levels. No box is shown.
        const DWORD log_level = level == ErrorMessageLevel ? 2 : level == WarningMessageLevel ? 1 : 0;
        if (!LogLevelEnabled(log_level)) return;
        const QString text = message + QStringLiteral(" (") + source + QLatin1Char(':') + QString::number(line) +
                             QLatin1Char(')');
        Log_page_line(log_limit_, now, log_level,
                      level == ErrorMessageLevel ? "Page script error" : "Page console message",
                      origin().toStdString(), text.toUtf8().toStdString());
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        LogLine(2, LOG_WEB, "A page asked for a new window: refused.");
        return nullptr;
    }

private:
    // Scheme, host and port of the page, as its lines name it.
    QString origin() const {
        return url().adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    }
    BrowserIE* owner_;
    PageLogLimit log_limit_;
    PageConsoleGate console_gate_;
    bool console_report_due_ = false;
};

// A frame of the page: the main page or one reached through window.frames.
// Its script calls wait in its own queues, run by its own 50 ms timer
// while they are not empty.
class FrameIE : public CBrowserFrame {
public:
    using Call = std::function<int(const std::string& path, const std::u16string&, int)>;
    FrameIE(CBrowser* browser, Call call) : CBrowserFrame(browser), call_(std::move(call)) {}
    int CallScript(const std::u16string& script, int wait) override {
        if (LogLevelEnabled(2)) LogLine(2, LOG_WEB, "CallScript(\"%s\")", Utf16ToUtf8(script).c_str());
        return call_(GetFramePath(), script, wait);
    }
    FrameScriptQueue queue;
    std::unique_ptr<QTimer> timer;
    const Call& call() const { return call_; }

private:
    Call call_;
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
    // Only while a page loads: the engine's own Stop command says so.
    bool CanStop() override { return page_ && page_->action(QWebEnginePage::Stop)->isEnabled(); }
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
    bool RequestElement(const char* frame_path, const char* tag, const char* value, ElementRequest kind) override;
    void FocusTextField(const char* data, int length, int symbology) override;
    void InsertText(const char* data, int length, int symbology, InsertAnswer answer) override;
    // The insert itself, in its turn.
    void insert_text(const std::string& data, InsertAnswer answer);
    void ExpireSessionCookies() override {
        if (profile_) profile_->cookieStore()->deleteSessionCookies();
        FreeSessionCookieTexts();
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
    // An action or script link of a page, as the navigation gave it.
    struct PageAction {
        bool script_link = false;
        int code = ZUM_NONE;
        std::u16string error;
        std::string text;     // the URL as given, for the log
        std::string decoded;  // a script link's URL, escapes decoded
    };
    void judge_page_action(PageAction action);
    void perform_page_action(const PageAction& action);
    void refuse_page_action(const PageAction& action, const std::string& page);
    // A page's request for a frame: the frames of the page on display.
    void frame_requested(const QUrl& url) { frame_urls_.push_back(url.toString().toStdString()); }
    void main_frame_requested() { frame_urls_.clear(); }
    std::string OwnPageFile() override { return temp_file_; }
    QWebEngineProfile* profile() const { return profile_; }
    void navigation_starting(const QUrl& url, QWebEnginePage::NavigationType type);
    // The duplicate-navigation guards: false when the navigation is cancelled
    // (a page's own navigation; the program's own one before it starts).
    bool navigation_allowed(const QUrl& url, QWebEnginePage::NavigationType type);
    bool own_navigation_allowed(const QUrl& url, const std::u16string& target, const QByteArray& post);
    void ApplySettings() override;
    // A back or forward step onto a generated page shown without a history
    // entry goes one step further: true when the step was replaced.
    bool skip_page_without_history(const QUrl& url);
    // A certificate the browser did not accept: accepted or refused (the
    // rule is the session's, browser_certificates.h).
    void decide_certificate(QWebEngineCertificateError& error);
    // The page's server asks for a login: the program's login box, one retry
    // with each answer; Cancel sends nothing more and shows the error page.
    void answer_login(const QUrl& url, QAuthenticator* authenticator);
    // A navigation starts: the scan-disable action at once and the scanner
    // mode of the settings (web setting 10), unless they leave it alone.
    void scanner_at_navigation();

protected:
    void ShowBusyCursor(bool busy) override {
        if (view_) view_->setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
    }
    void DrawProgressBar(int permyriad) override;
    void RemoveProgressBar() override {
        if (progress_bar_) progress_bar_->hide();
    }

private:
    bool post(QueuedMessage message);
    void run_queue();
    void handle(const QueuedMessage& m);
    void document_complete(bool ok);
    void apply_zoom();
    void fit_to_parent();
    int call_script(const std::string& path, const std::u16string& script, int wait);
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
    NavigationGuard guard_;
    QPointer<QProgressBar> progress_bar_;
    // ---- Frames and their script calls
    FrameIE* frame_at(const std::string& path);
    void frame_call(const std::string& path, const std::u16string& text, bool wait);
    void queue_frame_call(FrameIE* frame, const std::u16string& text, bool complete);
    void run_deferred_scripts(const std::string& path);
    void query_frame_state(const std::string& path, std::function<void(const QString&)> done);
    void run_in_frame(const std::string& path, const std::u16string& text);
    // A frame's navigation: the frame at the path goes to the URL (relative
    // to the frame's page). One asked for before the page has a frame at
    // that path waits for the page's frames to be read, at most
    // FRAME_WAIT_MS, and is dropped when none comes.
    struct FrameNavigation {
        std::string path;
        std::u16string url;
        QElapsedTimer asked;
    };
    std::vector<FrameNavigation> frame_navigations_;
    QTimer* frame_wait_timer_ = nullptr;
    void navigate_frame_now(const std::string& path, const std::u16string& url);
    void run_waiting_frame_navigations();
    void build_frame_tree();
    void add_frames(CBrowserFrame* parent, const QVariantList& frames);
    // A completed page is read in two answers of the engine (its source and
    // its frames); when both are in, the console gets the pages and the
    // session's screen-update scripts run.
    int page_parts_pending_ = 0;
    void page_part_read();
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
    // The web menu at a point of the screen, shown by the deferred work.
    void request_popup(const QPoint& at) {
        popup_pending_ = true;
        popup_at_ = at;
        SetUiUpdatePending();
    }

    // ---- Key and pointer input
    // One ordered stream of the session's input to its page: the keys
    // HandleKey was given, the pointer presses and the scans that came after
    // them wait here and reach the page in the order the user made them. A
    // stroke's steps play at once as the engine's own key events (the page
    // sees key-down, character and key-up as separate events); only a Tab
    // (its focus move is the page's answer) and the pause after an Enter
    // hold back what follows, never the GUI thread.
    struct PendingInput {
        WebInputStep step;
        int tab = 0;  // 1 Tab, -1 Shift+Tab (no step then)
        DWORD key = 0;        // a key still to be offered and translated
        bool whole_key = false;
        // A pointer event held back behind the keys before it, and the
        // widget it was meant for.
        std::shared_ptr<QEvent> pointer;
        QPointer<QObject> pointer_target;
        // A scan's work on the page, run in its turn.
        std::function<void()> action;
        bool plain_step() const { return !tab && !whole_key && !pointer && !action; }
    };
    std::deque<PendingInput> key_fifo_;
    QTimer* key_timer_ = nullptr;  // the pause after an Enter
    bool key_waiting_ = false;     // a Tab waits for its focus move
    // Which Tab's focus move is awaited: an answer after the wait was given
    // up (or for an earlier Tab) releases nothing.
    unsigned tab_wait_ = 0;
    // Ends the wait for the Tab `tab`, once: the input after it plays.
    void end_tab_wait(unsigned tab);
    bool playing_keys_ = false;
    // User keys handed to the terminal window whose message has not been
    // taken yet: a pointer event waits behind them (input_mark()).
    int keys_in_transit_ = 0;
    // The user's input held while keys before it travel to the terminal: a
    // modifier's press or release changes the modifier word those keys are
    // read with there, so it waits until they have been through, and every
    // key, press or move after it waits behind it.
    std::deque<std::unique_ptr<QEvent>> held_input_;
    bool replaying_held_ = false;
    void release_held_input();
    // Pointer events held back until the keys before them are in the stream.
    std::deque<PendingInput> held_pointer_;
    // Held pointer events whose mark has come through while keys typed
    // before them still waited in the terminal's own key buffer (taken by
    // its next idle pass): they join the stream once those keys have.
    int pointer_marks_passed_ = 0;
    void release_marked_pointers();
    int pointer_in_stream_ = 0;  // held or waiting in the stream
    // Whether input given now would overtake input still on its way (keys
    // in the program's queue too: keys typed while another window of the
    // program, the terminal's, had the focus go through it to HandleKey,
    // while a press on the page comes straight to the page's widget).
    bool input_busy() const {
        return keys_in_transit_ > 0 || !held_input_.empty() || !key_fifo_.empty() || key_waiting_ ||
               key_timer_->isActive() || !held_pointer_.empty() || HasQueuedKeyInput() || Terminal().Key_available();
    }
    void play_keys();
    // Plays the front of the stream: false when what follows must wait.
    bool play_next_input();
    void expand_key(DWORD key);
    // A second Enter within 300 ms while the page it submitted loads: held
    // back with the rest of its stroke (true).
    bool enter_held_back(int virtual_key, char16_t character, int modifier);
    // Runs `work` now, or in its turn after the input before it.
    void in_turn(std::function<void()> work);
public:
    // A mark posted behind a user key (0) or a held pointer event (1)
    // reached the front of the program's queue.
    void input_mark(WPARAM kind);
private:
    void replay_pointer(const PendingInput& input);
    void after_pointer(QEvent::Type type);
    // Hands one of the host's own key events to the page: the filter lets
    // it pass while this runs.
    void inject(QWidget* target, QKeyEvent* event) {
        injecting_ = true;
        QCoreApplication::sendEvent(target, event);
        injecting_ = false;
    }
    bool injecting_ = false;
    // Input handed to the page since its last mark key: the page may not
    // have handled it yet (its input travels apart from scripts run on it).
    bool input_unmarked_ = false;
    unsigned key_mark_ = 0;
    // Runs `then` once the page has handled the input handed to it so far (a
    // mark key sent behind it has come through), at once when there is
    // none; nothing once `wanted` says the wait was given up.
    void after_page_input(std::function<bool()> wanted, std::function<void()> then);
    void await_key_mark(int code, std::function<bool()> wanted, std::function<void()> then);
    void move_focus(bool forward);
    void move_focus_now(bool forward, unsigned tab);
    bool key_to_dialog(DWORD key);
    // The element with the focus, checked after input at most every 250 ms
    // and on the idle pass; the monitor console follows its value.
    void update_active_element(std::function<void()> then = {});
    void mirror_element(const FormElement& element, bool focus, bool send_always);
    void clear_active_element();
    std::optional<FormElement> active_;
    QJsonObject active_address_;  // its frame path and place, for the focus restore
    void restore_focus();
    std::string mirrored_value_;
    bool active_is_password_ = false;
    QElapsedTimer active_check_;
    bool active_check_running_ = false;
    bool check_again_ = false;
    std::vector<std::function<void()>> after_active_check_;
    void note_input();
    // Real input reaches the page's focus widget, which the engine may
    // replace: the filter follows it (installed on the view, it moves onto
    // each new focus widget).
    bool filter_input(QObject* object, QEvent* event);
    void follow_focus_proxy();
    QPointer<QWidget> proxy_;
    LongPress long_press_;
    QPoint pointer_at_;  // where the last pointer event over the page was (screen)
    QTimer* long_press_timer_ = nullptr;
    // Drag scrolling: a left press over the page's body scrolls it with the
    // pointer. Which element is under the press is known only once the page
    // answers; moves until then are held back, and handed on when the press
    // turns out not to be a drag.
    enum class DragState { None, Pending, Active };
    struct Drag {
        DragState state = DragState::None;
        QPointer<QWidget> window;  // that took the press
        QPoint start;              // in that window
        std::optional<QPoint> held;  // the last move held back while pending
        QPoint held_global;
        Qt::KeyboardModifiers held_modifiers;
        std::optional<QPoint> released;  // the release while pending
    };
    Drag drag_;
    int drag_generation_ = 0;
    bool replaying_pointer_ = false;
    // True when the event is taken for the drag.
    bool drag_scroll(QObject* object, QMouseEvent* event);
    void drag_scroll_to(const QPoint& at, bool end);
    void end_drag() {
        drag_ = Drag{};
        ++drag_generation_;
    }
    class InputFilter : public QObject {
    public:
        explicit InputFilter(BrowserIE* owner) : owner_(owner) {}
        bool eventFilter(QObject* object, QEvent* event) override { return owner_->filter_input(object, event); }

    private:
        BrowserIE* owner_;
    };
    std::unique_ptr<InputFilter> input_filter_;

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
    // Every load counts up: the source of a finished load ends its
    // navigation only when no newer one has started.
    unsigned load_serial_ = 0;
    // Dropped first in the destructor: callbacks the engine still runs then
    // find it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace browser_ie
