// The HTTP engine's libcurl, opened at its first use: the table it calls
// through reaches the real library.
#include "web/protocol/curl_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(CurlLibrary, OpensTheLibraryAndCallsThroughTheTable) {
    const CurlLibrary& curl = Curl();
    // Stops the test if the library didn't open, as everything below calls through the table; the
    // library's own error text goes into the report.
    ASSERT_TRUE(curl.loaded) << CurlLibraryError();
    EXPECT_TRUE(CurlLibraryError().empty());
    const curl_version_info_data* version = curl.version_info(CURLVERSION_NOW);
    ASSERT_NE(version, nullptr);
    EXPECT_STRNE(version->version, "(not loaded)");
    EXPECT_EQ(curl.global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
}

TEST(CurlLibrary, ResolvesAUrlThroughTheLibrary) {
    const CurlLibrary& curl = Curl();
    ASSERT_TRUE(curl.loaded) << CurlLibraryError();
    CURLU* url = curl.url();
    ASSERT_NE(url, nullptr);
    ASSERT_EQ(curl.url_set(url, CURLUPART_URL, "http://example.test/a/b?x=1", 0), CURLUE_OK);
    // A relative URL set on a handle that already has one is resolved against it: from /a/b the
    // base folder is /a/, "../c" leads to /c, and the old query is dropped.
    ASSERT_EQ(curl.url_set(url, CURLUPART_URL, "../c", 0), CURLUE_OK);
    char* text = nullptr;
    ASSERT_EQ(curl.url_get(url, CURLUPART_URL, &text, 0), CURLUE_OK);
    EXPECT_STREQ(text, "http://example.test/c");
    // libcurl allocated the text, so it goes back through the same library's free, not the
    // program's.
    curl.free(text);
    // A bad URL is refused with the library's own code.
    EXPECT_NE(curl.url_set(url, CURLUPART_URL, "http://[::1", 0), CURLUE_OK);
    curl.url_cleanup(url);
}

TEST(CurlLibrary, AnEasyHandleTakesOptionsThroughTheVariadicEntries) {
    const CurlLibrary& curl = Curl();
    ASSERT_TRUE(curl.loaded) << CurlLibraryError();
    CURL* easy = curl.easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(curl.easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
    // Variadic arguments aren't converted to the type libcurl reads, so the L suffix here and the
    // curl_off_t cast below are required.
    EXPECT_EQ(curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 2000L), CURLE_OK);
    EXPECT_EQ(curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)), CURLE_OK);
    long code = -1;
    EXPECT_EQ(curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    // No transfer has run, so the code is 0; starting from -1 shows that the call really wrote it.
    EXPECT_EQ(code, 0);
    curl.easy_cleanup(easy);
    CURLSH* share = curl.share_init();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
    EXPECT_EQ(curl.share_cleanup(share), CURLSHE_OK);
}
