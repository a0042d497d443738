// The browser host's decision on a certificate the engine did not accept,
// by the session's rule (browser_certificates.h).
#include "web/engine/browser_ie_internal.h"

namespace browser_ie {

void BrowserIE::decide_certificate(QWebEngineCertificateError& error) {
    BrowserCertificateError e;
    e.session = GetSessionIndex();
    e.enhanced = EnhancedEngine();
    e.host = error.url().host().toStdString();
    e.port = static_cast<unsigned>(error.url().port(443));
    e.description = error.description().toStdString();
    for (const QSslCertificate& c : error.certificateChain()) e.chain.push_back(c.toDer().toStdString());
    auto decide = [e, error](const BrowserCertificateCheck& check) mutable {
        const PassMark mark("web certificate decision");
        if (FinishBrowserCertificate(e, check))
            error.acceptCertificate();
        else
            error.rejectCertificate();
    };
    if (e.enhanced) {
        // Only the run's own CA to check against: quick, after the signal.
        QMetaObject::invokeMethod(
            page_,
            [e, decide]() mutable {
                const LoopbackProxy* proxy = Web_loopback_proxy();
                decide(CheckBrowserCertificate(e, proxy ? &proxy->Ca() : nullptr));
            },
            Qt::QueuedConnection);
        return;
    }
    // The system's authorities take tens of milliseconds to load: the chain
    // is checked on a pool thread, and the pin and the question come back
    // here. A page gone meanwhile takes its watcher, and the answer, with it.
    auto promise = std::make_shared<QPromise<BrowserCertificateCheck>>();
    auto* watcher = new QFutureWatcher<BrowserCertificateCheck>(page_);
    QObject::connect(watcher, &QFutureWatcherBase::finished, page_, [watcher, decide]() mutable {
        watcher->deleteLater();
        const QFuture<BrowserCertificateCheck> future = watcher->future();
        decide(future.resultCount() > 0 ? future.result() : BrowserCertificateCheck{});
    });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, e] {
        promise->addResult(CheckBrowserCertificate(e, nullptr));
        promise->finish();
    });
}

}  // namespace browser_ie
