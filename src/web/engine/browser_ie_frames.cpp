// The browser host's frames: script calls into a frame and their queues,
// the frames' states, and the frame tree read from a completed page.
#include "web/engine/browser_ie_internal.h"

namespace browser_ie {

namespace {

// The state of the frame at a path (an array of frame indexes): its
// document's readyState, "denied" for another origin's document, "gone"
// when the path leads nowhere.
constexpr const char* FRAME_STATE_SCRIPT = R"JS((function(p){var w=window;
for(var k=0;k<p.length;k++){try{w=w.frames[p[k]];}catch(e){return 'gone';}if(!w)return 'gone';}
try{return String(w.document.readyState);}catch(e){return 'denied';}})(%1))JS";

// Runs a script text in the frame's own page (the page's world): an error
// the script throws is the page's own, reported by the engine.
constexpr const char* FRAME_RUN_SCRIPT = R"JS((function(p,c){var w=window;
for(var k=0;k<p.length;k++){w=w.frames[p[k]];if(!w)return;}try{w.eval(c);}catch(e){}})(%1,%2))JS";

// Sends the frame at a path to an address, relative to the frame's own page
// when that page can be read; false when the path leads nowhere.
constexpr const char* FRAME_NAVIGATE_SCRIPT = R"JS((function(p,u){var w=window;
for(var k=0;k<p.length;k++){try{w=w.frames[p[k]];}catch(e){return false;}if(!w)return false;}
try{u=new URL(u,w.document.baseURI).href;}catch(e){try{u=new URL(u,document.baseURI).href;}catch(x){}}
w.location.href=u;return true;})(%1,%2))JS";

// The frames below the page: each one's URL, its page source when its
// document is reachable (the same origin), and its own frames. A frame of
// another origin keeps the address its frame element asked for.
constexpr const char* FRAME_TREE_SCRIPT = R"JS((function(){function walk(w){var out=[];
for(var i=0;i<w.frames.length;i++){var f=w.frames[i],url='',html=null,kids=[];
 try{url=String(f.location.href);html=f.document.documentElement?f.document.documentElement.outerHTML:'';kids=walk(f);}
 catch(e){try{var els=w.document.querySelectorAll('iframe,frame');
  for(var j=0;j<els.length;j++)if(els[j].contentWindow===f)url=String(els[j].src);}catch(x){}}
 out.push({url:url,html:html,children:kids});}return out;}
return walk(window);})())JS";

// "S0S2" as the frame indexes [0,2].
QString frame_indexes(const std::string& path) {
    QJsonArray indexes;
    std::size_t at = 0;
    while ((at = path.find('S', at)) != std::string::npos) {
        ++at;
        indexes.append(std::atoi(path.c_str() + at));
    }
    return QString::fromUtf8(QJsonDocument(indexes).toJson(QJsonDocument::Compact));
}

}  // namespace

int BrowserIE::call_script(const std::string& path, const std::u16string& script, int wait) {
    if (!view_) return -1;
    return post({wait ? MSG_CALL_SCRIPT_COMPLETE : MSG_CALL_SCRIPT, 0, script, Utf8ToUtf16(path), {}}) ? 0 : -1;
}

FrameIE* BrowserIE::frame_at(const std::string& path) {
    CBrowserFrame* main = GetMainFrame();
    CBrowserFrame* frame = main && !path.empty() ? main->FindFrameByPath(path.c_str()) : main;
    return dynamic_cast<FrameIE*>(frame);
}

void BrowserIE::query_frame_state(const std::string& path, std::function<void(const QString&)> done) {
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(FRAME_STATE_SCRIPT).arg(frame_indexes(path)),
                         QWebEngineScript::ApplicationWorld, [alive, done](const QVariant& state) {
                             if (!alive.expired()) done(state.toString());
                         });
}

void BrowserIE::run_in_frame(const std::string& path, const std::u16string& text) {
    const ScriptText script = SplitScriptLanguage(text);
    const QString language = QString::fromStdString(script.language).toLower();
    if (language != QLatin1String("javascript") && language != QLatin1String("jscript") &&
        language != QLatin1String("ecmascript")) {
        LogLine(5, LOG_WEB, "Script language %s is not supported: the call is dropped", script.language.c_str());
        return;
    }
    page_->runJavaScript(QString::fromLatin1(FRAME_RUN_SCRIPT)
                             .arg(frame_indexes(path))
                             .arg(json_text(QString::fromStdU16String(script.code))),
                         QWebEngineScript::MainWorld);
}

void BrowserIE::frame_call(const std::string& path, const std::u16string& text, bool wait) {
    query_frame_state(path, [this, path, text, wait](const QString& state) {
        FrameIE* frame = frame_at(path);
        if (!frame) return;
        if (state == QLatin1String("denied") || state == QLatin1String("gone")) {
            LogLine(5, LOG_WEB, "Error 0x%08X reported executing script.  Queueing it for another attempt.",
                    state == QLatin1String("denied") ? 0x80070005u : 0x80004005u);
            queue_frame_call(frame, text, true);
            return;
        }
        // While a new page loads, the state read is still the old page's.
        const bool ready = !loading_ && (state == QLatin1String("complete") ||
                                         (!wait && state == QLatin1String("interactive")));
        if (!ready) {
            queue_frame_call(frame, text, wait);
            return;
        }
        run_in_frame(path, text);
    });
}

void BrowserIE::queue_frame_call(FrameIE* frame, const std::u16string& text, bool complete) {
    frame->queue.Queue(text, complete);
    if (!frame->timer) {
        frame->timer = std::make_unique<QTimer>();
        frame->timer->setInterval(50);
        const std::string path = frame->GetFramePath();
        QObject::connect(frame->timer.get(), &QTimer::timeout, view_, [this, path] { run_deferred_scripts(path); });
    }
    if (!frame->timer->isActive()) frame->timer->start();
}

void BrowserIE::run_deferred_scripts(const std::string& path) {
    FrameIE* frame = frame_at(path);
    if (!frame) return;
    if (frame->queue.Empty()) {
        if (frame->timer) frame->timer->stop();
        return;
    }
    frame->timer->stop();  // until the state is known
    query_frame_state(path, [this, path](const QString& state) {
        FrameIE* frame = frame_at(path);
        if (!frame) return;
        // Without a document the calls wait for one.
        if (state != QLatin1String("gone")) {
            const bool denied = state == QLatin1String("denied");
            const bool complete = denied || (!loading_ && state == QLatin1String("complete"));
            const bool interactive = denied || (!loading_ && state == QLatin1String("interactive"));
            frame->queue.Run(
                interactive, complete,
                [&](const std::u16string& text, bool) {
                    if (denied) return ScriptResult::AccessDenied;
                    run_in_frame(path, text);
                    return ScriptResult::Done;
                },
                {},
                [](int attempts, bool again) {
                    LogLine(5, LOG_WEB, again ? "Script error 0x%08X on attempt %d -- Will try again."
                                              : "Script error 0x%08X on attempt %d -- Not trying again.",
                            0x80070005u, attempts);
                });
        }
        if (!frame->queue.Empty() && frame->timer) frame->timer->start();
    });
}

void BrowserIE::navigate_frame_now(const std::string& path, const std::u16string& url) {
    SetWebIndicator(GetSessionIndex(), 0, true);
    EndBusy(true);
    QString text = QString::fromStdU16String(url);
    std::string normalised;
    if (NormaliseWebAddress(&normalised, text.toUtf8().constData(), false) && !normalised.empty())
        text = QString::fromStdString(normalised);
    LogLine(2, LOG_WEB, "Frame %s navigates to %s", path.c_str(), Page_log_text(text.toStdString(), 200).c_str());
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(FRAME_NAVIGATE_SCRIPT).arg(frame_indexes(path)).arg(json_text(text)),
                         QWebEngineScript::ApplicationWorld, [alive, path](const QVariant& done) {
                             if (!alive.expired() && !done.toBool())
                                 LogLine(2, LOG_WEB, "Frame %s is gone: its navigation is dropped", path.c_str());
                         });
}

void BrowserIE::run_waiting_frame_navigations() {
    qint64 wait = -1;
    for (auto it = frame_navigations_.begin(); it != frame_navigations_.end();) {
        if (frame_at(it->path)) {
            post({MSG_NAVIGATE_FRAME, 0, it->url, Utf8ToUtf16(it->path), {}});
        } else if (it->asked.elapsed() >= FRAME_WAIT_MS) {
            LogLine(2, LOG_WEB, "Frame %s did not appear: its navigation is dropped", it->path.c_str());
        } else {
            const qint64 left = FRAME_WAIT_MS - it->asked.elapsed();
            wait = wait < 0 ? left : std::min(wait, left);
            ++it;
            continue;
        }
        it = frame_navigations_.erase(it);
    }
    if (wait >= 0 && frame_wait_timer_) frame_wait_timer_->start(int(wait));
}

void BrowserIE::build_frame_tree() {
    std::weak_ptr<bool> alive = alive_;
    const unsigned serial = load_serial_;
    page_->runJavaScript(QString::fromLatin1(FRAME_TREE_SCRIPT), QWebEngineScript::ApplicationWorld,
                         [this, alive, serial](const QVariant& result) {
                             // The frames of a page a newer load is leaving
                             // count for neither page.
                             if (alive.expired() || !GetMainFrame() || serial != load_serial_) return;
                             GetMainFrame()->ClearChildren();
                             add_frames(GetMainFrame(), result.toList());
                             // A frame a navigation waited for may be here now.
                             if (!frame_navigations_.empty()) run_waiting_frame_navigations();
                             page_part_read();
                         });
}

void BrowserIE::page_part_read() {
    if (page_parts_pending_ <= 0 || --page_parts_pending_ > 0) return;
    // Scans held back by the load go to the page once its META actions and
    // its frames (whose trust counts) are known. Answers of a load a newer
    // one overtook never come here, so the newer load holds them on.
    m_bNavigating = false;
    LogLine(0, LOG_WEB, "Page and frames read");
    const int session = GetSessionIndex();
    WebConnectionSendPageToMonitor(session, false);
    WebScreenUpdate(session);
}

void BrowserIE::add_frames(CBrowserFrame* parent, const QVariantList& frames) {
    for (const QVariant& v : frames) {
        const QVariantMap m = v.toMap();
        FrameIE* main = static_cast<FrameIE*>(GetMainFrame());
        auto made = std::make_unique<FrameIE>(this, main->call());
        FrameIE* child = static_cast<FrameIE*>(parent->AddChild(std::move(made)));
        if (!child) continue;
        const std::string url = m.value(QStringLiteral("url")).toString().toStdString();
        child->SaveUrl(url);
        // A frame of another origin keeps its path and URL; its source is
        // the page the request handler kept for that URL.
        const QVariant html = m.value(QStringLiteral("html"));
        CachedWebItemContent cached;
        if (!html.isNull()) child->SetPageSource(html.toString().toStdString());
        else if (GetCachedWebItemData(GetSessionIndex(), url, &cached)) child->SetPageSource(*cached.data);
        add_frames(child, m.value(QStringLiteral("children")).toList());
    }
}

}  // namespace browser_ie
