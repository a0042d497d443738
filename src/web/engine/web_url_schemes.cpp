/*
 * Makes two private schemes known to Qt WebEngine and gives a profile one handler per scheme that
 * aborts the requests it gets. Registration is process-wide and runs once behind a plain flag;
 * handlers are installed per profile.
 */
#include "web/engine/web_url_schemes.h"

#include "foundation/log.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

constexpr const char* ZUM_SCHEME = "zum";
constexpr const char* QVS_SCHEME = "qvs";

class RefusingSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    // Keeps the pointer and not a copy, so the text must outlive the handler; string literals do.
    RefusingSchemeHandler(const char* log_text, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), log_text_(log_text) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        LogLine(2, LOG_HTTP, "%s", log_text_);
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }

private:
    const char* log_text_;
};

bool registered = false;

}  // namespace

void RegisterWebUrlSchemes() {
    if (registered) return;
    registered = true;
    for (const char* name : {ZUM_SCHEME, QVS_SCHEME}) {
        // "zum:ZUM_BACK", "qvs:script": a path, no host.
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

void InstallWebUrlSchemeHandlers(QWebEngineProfile* profile) {
    // The profile is passed as QObject parent because installing a handler does not transfer its
    // ownership.
    profile->installUrlSchemeHandler(ZUM_SCHEME, new RefusingSchemeHandler("CHttpHandler ZUM Abort", profile));
    profile->installUrlSchemeHandler(QVS_SCHEME, new RefusingSchemeHandler("CHttpHandler QVS Abort", profile));
}
