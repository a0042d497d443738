// The browser host's element queries: the element with the focus and its
// mirror on the monitor console, a console's element requests, and a scan's
// text field and text.
#include "session/host_link_port.h"
#include "web/engine/browser_ie_internal.h"

namespace browser_ie {

namespace {

// A console's request: focus (kind 0), focus and set (1), set only (2).
constexpr const char* ELEMENT_REQUEST_SCRIPT = R"JS((function(r,kind,v){var e=kelvaraElement(r);if(!e)return false;
if(kind!=2)kelvaraFocus(e);
if(kind!=0){var t=e.tagName;
 if(t=='SELECT')e.selectedIndex=/^[0-9]/.test(v)?parseInt(v,10):-1;
 else if(t=='INPUT'&&(e.type=='checkbox'||e.type=='radio')){if(v=='2')e.indeterminate=true;else{e.indeterminate=false;e.checked=v=='1';}}
 else e.value=v;
 e.dispatchEvent(new Event('input',{bubbles:true}));e.dispatchEvent(new Event('change',{bubbles:true}));}
return true;})(%1,%2,%3))JS";

// A scan's text field: the focused element when it is a text field, else
// the first text field of its document's forms (all its elements when it
// has no form) after it, else the first before it, else the first of all;
// that one gets the focus with its text selected. 'active', 'moved' or 'none'.
constexpr const char* FOCUS_TEXT_FIELD_SCRIPT = R"JS((function(){
function isText(e){if(!e||!e.tagName)return false;var t=e.tagName;if(t=='TEXTAREA')return true;
 return t=='INPUT'&&/^(text|password|search|email|tel|url|number)$/i.test(String(e.type||'text'));}
var a=kelvaraActive();if(isText(a)){kelvaraFocus(a);return 'active';}
var d=a&&a.ownerDocument?a.ownerDocument:document,c=[];
if(d.forms&&d.forms.length){for(var f=0;f<d.forms.length;f++)for(var k=0;k<d.forms[f].elements.length;k++)c.push(d.forms[f].elements[k]);}
else{var all=d.getElementsByTagName('*');for(var k=0;k<all.length;k++)c.push(all[k]);}
var start=a&&a!==d.body&&a!==d.documentElement?a:null,pick=null,before=null;
for(var k=0;k<c.length&&!pick;k++){var e=c[k];if(!isText(e))continue;
 if(!start){pick=e;break;}
 var pos=start.compareDocumentPosition(e);
 if(pos&Node.DOCUMENT_POSITION_FOLLOWING)pick=e;else if(!before)before=e;}
pick=pick||before;if(!pick)return 'none';kelvaraFocus(pick);return 'moved';})())JS";

// A scan's text into the focused text field, appended or replacing, at most
// 4999 characters in all: whether a field took it. The page hears the
// change as it would hear typing.
constexpr const char* INSERT_TEXT_SCRIPT = R"JS((function(t,append){var e=kelvaraActive();if(!e||!t)return false;
var n=e.tagName;if(!(n=='TEXTAREA'||(n=='INPUT'&&/^(text|password|search|email|tel|url|number)$/i.test(String(e.type||'text')))))return false;
var v=append?String(e.value)+t:t;if(v.length>4999)v=v.substr(0,4999);e.value=v;
e.dispatchEvent(new Event('input',{bubbles:true}));e.dispatchEvent(new Event('change',{bubbles:true}));return true;})(%1,%2))JS";

constexpr const char* RESTORE_FOCUS_SCRIPT =
    R"JS((function(r){var e=kelvaraElement(r);if(e&&kelvaraActive()!==e)e.focus();})(%1))JS";

// How long a scan waits for the page to say whether a field took it; after
// that it counts as taken (nothing typed), so the scans behind it go on.
constexpr int SCAN_ANSWER_LIMIT_MS = 10000;

}  // namespace

FormElement form_element_of(const QVariantMap& m) {
    FormElement e;
    e.frame_path = m.value(QStringLiteral("path")).toString().toStdString();
    e.source_index = m.value(QStringLiteral("src")).toInt();
    e.outer_html = m.value(QStringLiteral("html")).toString().toStdString();
    e.tag = m.value(QStringLiteral("tag")).toString().toStdString();
    e.type = m.value(QStringLiteral("type")).toString().toStdString();
    e.name = m.value(QStringLiteral("name")).toString().toStdString();
    e.value = m.value(QStringLiteral("value")).toString().toStdString();
    e.tab_index = m.value(QStringLiteral("tab")).toInt();
    e.checked = m.value(QStringLiteral("checked")).toBool();
    e.parent = m.value(QStringLiteral("parent")).toInt();
    return e;
}

// An element's address for the lookup: its frame path and place.
QJsonObject element_address(const QVariantMap& m) {
    return QJsonObject{{QStringLiteral("path"), m.value(QStringLiteral("path")).toString()},
                       {QStringLiteral("i"), m.value(QStringLiteral("i")).toInt()}};
}

void BrowserIE::clear_active_element() {
    active_.reset();
    active_address_ = QJsonObject();
    mirrored_value_.clear();
    active_is_password_ = false;
}

void BrowserIE::mirror_element(const FormElement& element, bool focus, bool send_always) {
    const std::string value = MonitorElementValue(element);
    if (!send_always && value == mirrored_value_) return;
    mirrored_value_ = value;
    const std::string tag = ElementStartTag(element);
    Host_link().SM_send_browser_text(GetSessionIndex(), element.frame_path.c_str(), tag.data(), int(tag.size()),
                                     value.c_str(), focus);
}

// The session shown again: its active element gets the focus back unless
// it has it.
void BrowserIE::restore_focus() {
    if (!active_ || active_address_.isEmpty()) return;
    page_->runJavaScript(QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) +
                             QString::fromLatin1(RESTORE_FOCUS_SCRIPT).arg(json_text(active_address_)),
                         QWebEngineScript::ApplicationWorld);
}

void BrowserIE::note_input() {
    if (!m_bNavigating && (!active_check_.isValid() || active_check_.elapsed() >= 250)) update_active_element();
}

void BrowserIE::update_active_element(std::function<void()> then) {
    if (!page_) return;
    if (active_check_running_) {
        // The check under way may have looked before this input: one more after it.
        if (then) after_active_check_.push_back(std::move(then));
        else check_again_ = true;
        return;
    }
    active_check_running_ = true;
    active_check_.start();
    if (then) after_active_check_.push_back(std::move(then));
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(COLLECT_ELEMENTS_SCRIPT), QWebEngineScript::ApplicationWorld,
                         [this, alive](const QVariant& result) {
        if (alive.expired()) return;
        active_check_running_ = false;
        // Whatever waited for this check goes on once it is done.
        std::vector<std::function<void()>> waiting;
        waiting.swap(after_active_check_);
        if (check_again_) {
            check_again_ = false;
            waiting.push_back([this, alive] {
                if (!alive.expired()) update_active_element();
            });
        }
        struct RunAfter {
            std::vector<std::function<void()>>& list;
            ~RunAfter() {
                for (auto& f : list) f();
            }
        } run_after{waiting};
        const QVariantMap map = result.toMap();
        const QVariantList list = map.value(QStringLiteral("elements")).toList();
        const int index = map.value(QStringLiteral("active")).toInt();
        std::optional<FormElement> now;
        if (index >= 0 && index < list.size()) now = form_element_of(list[index].toMap());
        if (IsSameElement(now ? &*now : nullptr, active_ ? &*active_ : nullptr)) {
            if (now) {
                mirror_element(*now, true, false);
                active_ = now;
            }
            return;
        }
        if (now && now->tag == "a") now.reset();
        if (!now && !active_) return;
        BeginBusy();
        if (active_) {
            // The element that lost the focus, with its value as it is now.
            FormElement old = *active_;
            for (const QVariant& v : list) {
                const FormElement e = form_element_of(v.toMap());
                if (IsSameElement(&e, &old)) old = e;
            }
            mirror_element(old, false, false);
        }
        active_ = now;
        active_address_ = now ? element_address(list[index].toMap()) : QJsonObject();
        active_is_password_ = now && now->tag == "input" && now->type == "password";
        // The console gets the pages before the new element's value, so it
        // can place the element.
        WebConnectionSendPageToMonitor(GetSessionIndex(), false);
        // The pages' own META settings again before the element's attributes
        // apply: one field's scanner settings never reach the next. (While a
        // page is still being read its frames may hold the last page's
        // source; its own scan comes with its source.)
        if (CBrowserFrame* main = m_bNavigating ? nullptr : GetMainFrame()) {
            main->GetInitialFrameInfo(1);
            CBrowserFrame* own = now ? main->FindFrameByPath(now->frame_path.c_str()) : nullptr;
            if (own && own != main) own->GetInitialFrameInfo(1);
        }
        if (now) {
            LogLine(2, LOG_WEB, "Active Elmement type: %s",
                    Page_log_text(now->type.empty() ? now->tag : now->type, 200).c_str());
            mirror_element(*now, true, true);
            const std::string tag = ElementStartTag(*now);
            CBrowserFrame* frame = GetMainFrame() ? GetMainFrame()->FindFrameByPath(now->frame_path.c_str()) : nullptr;
            if (!frame) frame = GetMainFrame();
            if (frame) frame->ParseActiveTag(tag.c_str());
            SetActiveElementTag(tag.c_str(), -1);
        } else {
            SetActiveElementTag(nullptr, 0);
        }
        EndBusy(false);
    });
}

bool BrowserIE::RequestElement(const char* frame_path, const char* tag, const char* value, ElementRequest kind) {
    if (!page_ || !tag || !*tag) return false;
    const std::string path = frame_path ? frame_path : "";
    const std::string wanted = tag;
    const QString text = QString::fromUtf8(value ? value : "");
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(COLLECT_ELEMENTS_SCRIPT), QWebEngineScript::ApplicationWorld,
                         [this, alive, path, wanted, text, kind](const QVariant& result) {
        if (alive.expired()) return;
        const QVariantList list = result.toMap().value(QStringLiteral("elements")).toList();
        std::vector<FormElement> elements;
        for (const QVariant& v : list) elements.push_back(form_element_of(v.toMap()));
        const std::optional<std::size_t> found = FindElementByTag(elements, path, wanted);
        if (!found) {
            LogLine(2, LOG_WEB, "No element of frame \"%s\" matches the requested tag", path.c_str());
            return;
        }
        const QString script = QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) +
                               QString::fromLatin1(ELEMENT_REQUEST_SCRIPT)
                                   .arg(json_text(element_address(list[qsizetype(*found)].toMap())))
                                   .arg(int(kind))
                                   .arg(json_text(text));
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [this, alive](const QVariant&) {
            if (!alive.expired()) update_active_element();
        });
    });
    return true;
}

void BrowserIE::FocusTextField(const char*, int, int) {
    if (!page_) return;
    // After the keys and clicks before the scan.
    in_turn([this] {
        if (!page_) return;
        std::weak_ptr<bool> alive = alive_;
        page_->runJavaScript(QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) + QString::fromLatin1(FOCUS_TEXT_FIELD_SCRIPT),
                             QWebEngineScript::ApplicationWorld, [this, alive](const QVariant& result) {
                                 if (alive.expired()) return;
                                 LogLine(0, LOG_WEB, "Text field for the scan: %s",
                                         Page_log_text(result.toString().toUtf8().toStdString(), 200).c_str());
                                 update_active_element();
                             });
    });
}

void BrowserIE::InsertText(const char* data, int length, int, InsertAnswer answer) {
    if (!answer) return;
    if (!page_ || !data || length <= 0) {
        answer(false);
        return;
    }
    // After the keys and clicks before the scan.
    in_turn([this, data = std::string(data, std::size_t(length)), answer = std::move(answer)]() mutable {
        insert_text(data, std::move(answer));
    });
}

void BrowserIE::insert_text(const std::string& data, InsertAnswer answer) {
    if (!page_) {
        answer(false);
        return;
    }
    const int length = int(data.size());
    // The scan's bytes, each its own character.
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) text.append(QChar(static_cast<unsigned char>(data[i])));
    // Answered once: by the page, or by the limit when the page never answers.
    auto once = std::make_shared<InsertAnswer>(std::move(answer));
    std::weak_ptr<bool> alive = alive_;
    const auto reply = [once, alive](bool taken) {
        if (alive.expired() || !*once) return;
        InsertAnswer call = std::move(*once);
        *once = nullptr;
        call(taken);
    };
    QTimer::singleShot(SCAN_ANSWER_LIMIT_MS, view_, [once, reply] {
        if (!*once) return;  // answered
        LogLine(3, LOG_WEB, "The page did not answer a scan's insert: counted as taken");
        reply(true);
    });
    // Both in one pass: a "%2" in the scan stays as it is.
    const QString script = QString::fromLatin1(INSERT_TEXT_SCRIPT)
                               .arg(json_text(text), m_sSettings.m_bAppendInsertedText ? QStringLiteral("true")
                                                                                      : QStringLiteral("false"));
    page_->runJavaScript(QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) + script,
                         QWebEngineScript::ApplicationWorld, [this, alive, reply](const QVariant& result) {
                             if (alive.expired()) return;
                             reply(result.toBool());
                             update_active_element();
                         });
}

}  // namespace browser_ie
