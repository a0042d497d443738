// The browser host's life: its window, page and view, its queue of
// messages, loads and their completion, zoom, status and progress, settings,
// and the module's entry points (browser_ie.h).
#include "platform/seam_table.h"
#include "session/host_link_port.h"
#include "web/engine/browser_ie_internal.h"

namespace browser_ie {

namespace {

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
int session_of_page(LONG_PTR browser);

LRESULT control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_MOUSEWHEEL:
        wheel_page(GetWindowLongPtr(hwnd, GWLP_USERDATA), static_cast<std::int16_t>(HighWord(static_cast<DWORD>(wparam))));
        return 0;
    case WM_SETFOCUS:
        focus_page(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        return 0;
    // The on-screen buttons over the page are its children: a press runs
    // the button's command for the page's session (the focus staying on the
    // page); what is not one of them, and their drawing, belong to the
    // terminal window.
    case WM_COMMAND: {
        const LONG_PTR browser = GetWindowLongPtr(hwnd, GWLP_USERDATA);
        if (browser && RunWebButtonCommand(session_of_page(browser), LowWord(static_cast<DWORD>(wparam)),
                                           static_cast<int>(lparam)))
            return 0;
        return SendMessage(GetParent(hwnd), message, wparam, lparam);
    }
    case WM_DRAWITEM:
        return SendMessage(GetParent(hwnd), message, wparam, lparam);
    case MSG_INPUT_MARK:
        if (const LONG_PTR browser = GetWindowLongPtr(hwnd, GWLP_USERDATA))
            reinterpret_cast<BrowserIE*>(browser)->input_mark(wparam);
        return 0;
    // The page's window is going: the main window decides what follows.
    case WM_CLOSE:
        if (const LONG_PTR browser = GetWindowLongPtr(hwnd, GWLP_USERDATA))
            PostBrowserClosedCommand(session_of_page(browser));
        return DefWindowProc(hwnd, message, wparam, lparam);
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// Each session its own named profile, so its cookies and cache are its
// own. A profile the purge made for a session without a browser waits here
// for that session's browser, which takes it over: the purge asked of it
// then holds for the browser.
constexpr int WEB_PROFILE_SESSIONS = 4;
QWebEngineProfile* spare_profiles[WEB_PROFILE_SESSIONS] = {};
BrowserIE* live_browsers[WEB_PROFILE_SESSIONS] = {};

QWebEngineProfile* make_session_profile(int session) {
    const QString name = QStringLiteral("session-%1").arg(session);
    auto* profile = new QWebEngineProfile(name);
    const QString root = QString::fromStdString(KelvaraHomeFolder()) + QStringLiteral("/web/") + name;
    QDir().mkpath(root);
    profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
    profile->setCachePath(root + QStringLiteral("/cache"));
    return profile;
}

QWebEngineProfile* take_session_profile(int session) {
    if (session < 0 || session >= WEB_PROFILE_SESSIONS || !spare_profiles[session]) return make_session_profile(session);
    QWebEngineProfile* profile = spare_profiles[session];
    spare_profiles[session] = nullptr;
    profile->setParent(nullptr);
    return profile;
}

}  // namespace

QString json_text(const QJsonValue& value) {
    const QJsonArray wrap{value};
    const QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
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
    profile_ = take_session_profile(session);
    if (session >= 0 && session < WEB_PROFILE_SESSIONS) live_browsers[session] = this;
    profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A page from a file may open the files beside it (the file rule below
    // decides which); every request of a page passes the interceptor.
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    interceptor_ = std::make_unique<FileRuleInterceptor>(this);
    profile_->setUrlRequestInterceptor(interceptor_.get());
    InstallWebUrlSchemeHandlers(profile_);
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
    install_repeated_submit_guard(page_);
    install_console_bound(page_);
    install_key_marks(page_);
    install_first_character_repair(page_);
    // Every http and https request of the page goes through the program's
    // loopback handler, which knows the session by the page's credentials.
    RegisterWebLoopbackSession(this);
    QObject::connect(page_, &QWebEnginePage::proxyAuthenticationRequired, page_,
                     [this](const QUrl&, QAuthenticator* authenticator, const QString& proxy_host) {
                         LoopbackProxy* proxy = Web_loopback_proxy();
                         if (!proxy || proxy_host != QLatin1String("127.0.0.1")) return;
                         RegisterWebLoopbackSession(this);
                         authenticator->setUser(QString::fromStdString(LoopbackProxy::UserOf(GetSessionIndex())));
                         authenticator->setPassword(QString::fromStdString(proxy->Token()));
                     });
    // A page that closes its own window ends the session's browser: the main
    // window decides what follows.
    QObject::connect(page_, &QWebEnginePage::windowCloseRequested, page_, [this] {
        LogLine(2, LOG_WEB, "The page closed its window: %s", page_->url().toString().toUtf8().constData());
        clear_active_element();
        PostBrowserClosedCommand(GetSessionIndex());
    });
    QObject::connect(page_, &QWebEnginePage::authenticationRequired, page_,
                     [this](const QUrl& url, QAuthenticator* authenticator) { answer_login(url, authenticator); });
    // Decided after the signal returns (the question may show a box); the
    // error waits, deferred, for the answer.
    QObject::connect(page_, &QWebEnginePage::certificateError, page_, [this](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError pending = error;
        pending.defer();
        decide_certificate(pending);
    });
    view_->setPage(page_);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The web menu takes the place of the engine's own context menu.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view_, &QWidget::customContextMenuRequested,
                     [this](const QPoint& at) { request_popup(view_->mapToGlobal(at)); });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, [](QWebEngineNewWindowRequest& request) {
        LogLine(2, LOG_WEB, "A page's new window refused: %s", request.requestedUrl().toString().toUtf8().constData());
    });
    QObject::connect(page_, &QWebEnginePage::featurePermissionRequested,
                     [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                         LogLine(2, LOG_WEB, "A page's permission request %d refused: %s", int(feature),
                                 origin.toString().toUtf8().constData());
                         page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
    // The engine's commands changing state (a load starting or ending, the
    // history moving, an anchor jump within the page) draw the indicators and
    // buttons again over the page; the focused element is looked at again
    // when no navigation is under way; back, forward and stop refresh the web
    // menu.
    for (const QWebEnginePage::WebAction command :
         {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Stop, QWebEnginePage::Reload}) {
        const bool history = command == QWebEnginePage::Back || command == QWebEnginePage::Forward;
        std::weak_ptr<bool> alive = alive_;
        QObject::connect(page_->action(command), &QAction::changed, page_, [this, alive, history, command] {
            if (alive.expired()) return;
            PostButtonsUpdate(1);
            if (!m_bNavigating) update_active_element();
            // The web menu's Back, Forward and Stop follow these commands.
            if (history || command == QWebEnginePage::Stop) SetUiUpdatePending();
        });
    }
    QObject::connect(page_, &QWebEnginePage::titleChanged, [this](const QString& title) {
        // An untitled page's title is the engine's stand-in, its address or
        // a local file's name (the page file of a generated page, before its
        // <title> is read): no title, so the caption never shows it.
        if (title_stands_for_address(title, page_->url(), temp_file_)) {
            ClearTitle();
            return;
        }
        SetTitle(title.toStdU16String());
    });
    QObject::connect(page_, &QWebEnginePage::linkHovered, [this](const QString& url) { set_status_text(url); });
    QObject::connect(page_, &QWebEnginePage::loadProgress, [this](int progress) {
        // The engine counts 0-100; a load at its end takes the bar down at
        // its completion.
        if (loading_) ShowProgress(progress, 100);
    });
    QObject::connect(page_, &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        // The navigation under way ended (committed, failed or stopped): its
        // URL may be asked for again.
        guard_.NavigateComplete();
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            LogLine(2, LOG_WEB, "Page failed to load: %s (%s)", info.url().toString().toUtf8().constData(),
                    info.errorString().toUtf8().constData());
        // A web session's start cost, from the engine's module to its first page.
        static bool first_page_logged = false;
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !first_page_logged) {
            first_page_logged = true;
            LogLine(2, LOG_WEB, "First web page loaded %lld ms after the web engine module was loaded.",
                    Milliseconds_since_web_engine_prepared());
        }
        post({MSG_DOCUMENT_COMPLETE, info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ? 1u : 0u, {}, {}, {}});
    });
    m_pBrowserMainPage = std::make_unique<FrameIE>(
        this, [this](const std::string& path, const std::u16string& script, int wait) {
            return call_script(path, script, wait);
        });
    key_timer_ = new QTimer(view_);
    key_timer_->setSingleShot(true);
    QObject::connect(key_timer_, &QTimer::timeout, [this] { play_keys(); });
    long_press_timer_ = new QTimer(view_);
    long_press_timer_->setInterval(100);
    QObject::connect(long_press_timer_, &QTimer::timeout, [this] {
        const QPoint at = pointer_at_;
        int x = 0;
        int y = 0;
        if (long_press_.Poll(at.x(), at.y(), std::uint64_t(GetTickCount64()), &x, &y)) request_popup(QPoint(x, y));
        if (!long_press_.Armed()) long_press_timer_->stop();
    });
    input_filter_ = std::make_unique<InputFilter>(this);
    view_->installEventFilter(input_filter_.get());
    follow_focus_proxy();
    parent_watch_ = std::make_unique<ParentWatch>(this);
    if (QWidget* parent = WindowWidgetForInput(windows.parent)) parent->installEventFilter(parent_watch_.get());
    host->installEventFilter(parent_watch_.get());
    view_->installEventFilter(parent_watch_.get());
    LogLine(0, LOG_WEB, "Control Window: 0x%08X", unsigned(reinterpret_cast<std::uintptr_t>(control_)));
}

BrowserIE::~BrowserIE() {
    if (proxy_) proxy_->removeEventFilter(input_filter_.get());
    key_fifo_.clear();
    held_pointer_.clear();
    if (LoopbackProxy* proxy = Web_loopback_proxy()) proxy->RemoveSession(GetSessionIndex());
    FreeSessionCachedWebItems(GetSessionIndex());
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
    const int session = GetSessionIndex();
    if (session >= 0 && session < WEB_PROFILE_SESSIONS && live_browsers[session] == this) live_browsers[session] = nullptr;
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

void BrowserIE::handle(const QueuedMessage& m) {
    switch (m.message) {
    case MSG_NAVIGATE: {
        SetWebIndicator(GetSessionIndex(), 0, true);
        EndBusy(true);
        QString text = QString::fromStdU16String(m.text);
        // Partial addresses ("0.0.0.25", "192.168.9.9/16") and "%DHCPServer%"
        // name a host of the device's own network.
        std::string normalised;
        if (NormaliseWebAddress(&normalised, text.toUtf8().constData(), false) && !normalised.empty())
            text = QString::fromStdString(normalised);
        // A whole address is taken as it is written (the guessing of a typed
        // one would turn a broken address into another host's); anything
        // else as a user types an address.
        const QUrl url = text.contains(QLatin1String("://")) ? QUrl(text) : QUrl::fromUserInput(text);
        if (!url.isValid()) {
            LogLine(4, LOG_WEB, "Failed assert: %s, %05d", "SUCCEEDED( hr )", __LINE__);
            LogLine(3, LOG_WEB, "Error reported during navigation: %s", text.toUtf8().constData());
            // Told once the queue has run: the box waits for the user.
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", unsigned(NAVIGATION_BAD_ADDRESS));
            const std::u16string box = u"Error " + Utf8ToUtf16(code) + u" reported during navigation:\n" + m.text;
            const HWND owner = control_;
            QMetaObject::invokeMethod(
                view_, [owner, box] { MessageBox(owner, box.c_str(), u"Navigation Error", MB_OK | MB_ICONERROR); },
                Qt::QueuedConnection);
            return;
        }
        if (!own_navigation_allowed(url, m.target, m.post)) return;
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
        frame_call(Utf16ToUtf8(m.target), m.text, m.message == MSG_CALL_SCRIPT_COMPLETE);
        return;
    case MSG_RESIZE: fit_to_parent(); return;
    case MSG_SHOW:
        if (m.wparam) {
            ShowWindow(control_, SW_SHOW);
            view_->setFocus();
            restore_focus();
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
        navigate_frame_now(path, m.text);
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
    HideProgress();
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
        page_parts_pending_ = 2;
        const unsigned serial = load_serial_;
        page_->toHtml([this, alive, address, serial](const QString& html) {
            Page_source_arrival().Deliver([this, alive, address, serial, html] {
                if (alive.expired()) return;
                // A load started since (a quick click, a scan's link): this page
                // is being left, and its META actions (its scanner mode among
                // them) must not reach the next one. That load's completion
                // reads the page shown then.
                if (serial != load_serial_) {
                    LogLine(2, LOG_WEB, "Source of %s read after a newer load started: not applied",
                            Page_log_text(address, 200).c_str());
                    return;
                }
                if (CBrowserFrame* frame = GetMainFrame()) {
                    frame->SaveUrl(address);
                    frame->SetPageSource(html.toStdString());
                    // The scanner mode the pages chose holds on the new page.
                    ReapplyScannerMode();
                }
                page_part_read();
            });
        });
    } else {
        m_bNavigating = false;
    }
    SetWebIndicator(GetSessionIndex(), url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0, true);
    EndBusy(true);
    SetUiUpdatePending();
    // The console hears the page's zoom level and what may be used on it.
    const int session = GetSessionIndex();
    Host_link().SM_send_browser_event(session, DWORD(GetZoomLevel(false) + ZUM_ZOOM_0));
    Host_link().SM_send_browser_event(session, CanGoBack() ? ZUM_BACK_ENABLE : ZUM_BACK_DISABLE);
    Host_link().SM_send_browser_event(session, CanGoForward() ? ZUM_FORWARD_ENABLE : ZUM_FORWARD_DISABLE);
    Host_link().SM_send_browser_event(session, HasHomePage() ? ZUM_HOME_ENABLE : ZUM_HOME_DISABLE);
    Host_link().SM_send_browser_event(session, IsZoomEnabled() ? ZUM_ZOOM_ENABLE : ZUM_ZOOM_DISABLE);
    build_frame_tree();
    follow_focus_proxy();
    post({MSG_APPLY_ZOOM, 0, {}, {}, {}});
    clear_active_element();
    update_active_element();
    end_drag();
    // The finished page painted over the indicators and buttons.
    PostButtonsUpdate(1);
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

bool BrowserIE::DoDeferredWork() {
    if (popup_pending_ && !popup_showing_) {
        popup_showing_ = true;
        const QPoint at = popup_at_;
        popup_pending_ = false;
        if (windows_.show_popup_menu) windows_.show_popup_menu(GetSessionIndex(), at.x(), at.y());
        popup_showing_ = false;
        return true;
    }
    // Terminal keys a held click waited for may have gone elsewhere (a local
    // command): once the terminal holds none, the click goes on.
    if (pointer_marks_passed_ > 0) {
        release_marked_pointers();
        play_keys();
    }
    // The idle pass checks the active element too.
    if (!m_bNavigating && active_check_.isValid() && active_check_.elapsed() >= 250) update_active_element();
    return CBrowser::DoDeferredWork();
}

void BrowserIE::set_status_text(const QString& text) {
    if (windows_.status_bar && IsWindow(windows_.status_bar)) {
        const std::u16string t = text.toStdU16String();
        SendMessage(windows_.status_bar, SB_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
    }
}

void BrowserIE::DrawProgressBar(int permyriad) {
    QWidget* host = control_ ? WindowWidgetForInput(control_) : nullptr;
    if (!host) return;
    if (!progress_bar_) {
        progress_bar_ = new QProgressBar(host);
        progress_bar_->setRange(0, PROGRESS_SCALE);
        progress_bar_->setTextVisible(false);
        progress_bar_->setFocusPolicy(Qt::NoFocus);
        progress_bar_->setObjectName(QStringLiteral("kelvara-page-progress"));
    }
    // Above the bottom edge, inset by a scroll bar's width on each side and
    // one scroll bar's height tall: clear of the page's own scroll bars.
    const int w = host->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int h = w;
    const QRect client = host->rect();
    progress_bar_->setGeometry(client.left() + w, client.bottom() + 1 - 2 * h, std::max(client.width() - 2 * w, 1), h);
    progress_bar_->setValue(permyriad);
    progress_bar_->show();
    progress_bar_->raise();
}

void BrowserIE::ApplySettings() {
    if (!profile_ || !page_) return;
    // Cookies off: the session's store neither keeps nor sends any.
    if (m_sSettings.m_bUseCookies)
        profile_->cookieStore()->setCookieFilter(nullptr);
    else
        profile_->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) { return false; });
    profile_->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, m_sSettings.m_bDownloadImages != 0);
    // The configured user agent for every request of the page, the engine's
    // own when none is configured (a profile kept from an earlier session
    // may still carry that session's).
    static const QString engine_agent = QWebEngineProfile::defaultProfile()->httpUserAgent();
    profile_->setHttpUserAgent(m_sSettings.m_szUserAgent.empty() ? engine_agent
                                                                 : QString::fromStdString(m_sSettings.m_szUserAgent));
    // Background sounds off: the page plays no sound of its own.
    page_->setAudioMuted(m_sSettings.m_bBackgroundSounds == 0);
    const bool scroll_bars = !m_sSettings.m_bSuppressScrollBars && !m_sSettings.m_bSuppressScrollBars2;
    page_->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, scroll_bars);
    LogLine(0, LOG_WEB, "Browser settings applied: cookies %d, images %d, sounds %d, scroll bars %d, progress %d",
            int(m_sSettings.m_bUseCookies != 0), int(m_sSettings.m_bDownloadImages != 0),
            int(m_sSettings.m_bBackgroundSounds != 0), int(scroll_bars), int(m_sSettings.m_bShowProgress != 0));
}

void BrowserIE::fit_to_parent() {
    if (!control_ || !windows_.parent) return;
    RECT client{};
    GetClientRect(windows_.parent, &client);
    MoveWindow(control_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
}

namespace {

void wheel_page(LONG_PTR browser, int delta) {
    if (browser) reinterpret_cast<BrowserIE*>(browser)->wheel(delta);
}

void focus_page(LONG_PTR browser) {
    if (browser) reinterpret_cast<BrowserIE*>(browser)->focus();
}

int session_of_page(LONG_PTR browser) { return reinterpret_cast<BrowserIE*>(browser)->GetSessionIndex(); }

}  // namespace

}  // namespace browser_ie

// The entry points name the host's classes and its profile tables.
using namespace browser_ie;

CBrowser* CreateBrowserIE(int session, bool enhanced_engine, const BrowserHostWindows& windows) {
    // Remote debugging of the pages is never offered.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    return new BrowserIE(session, enhanced_engine, windows);
}

PageSourceArrival& Page_source_arrival() { return Seam_table<PageSourceArrival>(); }

void StartWebEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    // The engine reads it as it starts: remote debugging of the pages is
    // never offered.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    {
        // The engine starts with its first profile and waits there for its
        // helper processes: an off-the-record one no page uses, kept for the
        // process, so that the wait is a pass of its own.
        const PassMark mark("web engine start");
        auto* first = new QWebEngineProfile(QCoreApplication::instance());
        (void)first;
    }
    // Nothing of the session's browser exists yet: the loop may paint and
    // handle its system events (messages and input stay queued) before the
    // browser is made.
    HandleWaitingSystemEvents();
}

std::string WebPageFileFolder() {
    const std::string folder = KelvaraRuntimeFolder();
    return LocalChannelPrivateFolder(folder) ? folder : std::string();
}

double WebZoomFactor(int level) { return ZOOM_FACTORS[std::clamp(level, 0, 4)]; }

bool IsMainWindowDialog(HWND window, HWND main_window) {
    // The first dialog from the window up; a top-level window's owner counts
    // as its parent.
    const auto up = [](HWND h) {
        const HWND parent = GetParent(h);
        return parent ? parent : GetWindow(h, GW_OWNER);
    };
    HWND dialog = window;
    while (dialog) {
        const std::u16string name = GetClassName(dialog);
        if (name == u"Dialog" || name == DIALOG_CLASS) break;
        dialog = up(dialog);
    }
    if (!dialog || !main_window) return false;
    for (HWND h = dialog; h; h = up(h))
        if (h == main_window) return true;
    return false;
}

void PurgeWebProfilesNow(bool cache, bool cookies) {
    int purged = 0;
    for (int session = 0; session < WEB_PROFILE_SESSIONS; ++session) {
        QWebEngineProfile* profile = live_browsers[session] ? live_browsers[session]->profile() : nullptr;
        if (!profile) {
            if (!spare_profiles[session]) {
                spare_profiles[session] = make_session_profile(session);
                // Gone with the application when no browser took it.
                spare_profiles[session]->setParent(QCoreApplication::instance());
            }
            profile = spare_profiles[session];
        }
        if (cache) profile->clearHttpCache();
        if (cookies) profile->cookieStore()->deleteAllCookies();
        ++purged;
    }
    if (cache) LogLine(2, LOG_WEB, "Cleared the HTTP cache of %d browser profiles", purged);
    if (cookies) LogLine(2, LOG_WEB, "Deleted the cookies of %d browser profiles", purged);
}

void Install_web_profile_purge() {
    WebPurgeHooks hooks;
    hooks.purge = PurgeWebProfilesNow;
    Web_purge_hooks() = hooks;
}
