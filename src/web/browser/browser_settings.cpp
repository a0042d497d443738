#include "web/browser/browser_settings.h"

#include "platform/text_kit.h"

namespace {
// Overwrites a secret before its memory is given back.
}  // namespace

void BrowserSettings::Free() {
    m_pszHttpProxyHost.clear();
    m_pszHttpsProxyHost.clear();
    Wipe_secret(m_pwszHttpProxyUser);
    Wipe_secret(m_pwszHttpProxyPassword);
    Wipe_secret(m_pwszHttpsProxyUser);
    Wipe_secret(m_pwszHttpsProxyPassword);
    m_pFirstAccessItem.clear();
    m_pwszNotFoundPage.clear();
    m_pwszCannotConnectPage.clear();
    m_pFirstInsertItem.clear();
}
