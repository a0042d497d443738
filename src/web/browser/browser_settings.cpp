#include "web/browser/browser_settings.h"

namespace {
// Overwrites a secret before its memory is given back.
void wipe(std::u16string& text) {
    for (char16_t& c : text) c = 0;
    text.clear();
}
}  // namespace

void BrowserSettings::Free() {
    m_pszHttpProxyHost.clear();
    m_pszHttpsProxyHost.clear();
    wipe(m_pwszHttpProxyUser);
    wipe(m_pwszHttpProxyPassword);
    wipe(m_pwszHttpsProxyUser);
    wipe(m_pwszHttpsProxyPassword);
    m_pFirstAccessItem.clear();
    m_pwszNotFoundPage.clear();
    m_pwszCannotConnectPage.clear();
    m_pFirstInsertItem.clear();
}
