#pragma once
// Clients of the loopback handler for its tests: libcurl through it, Basic
// credentials, and raw connections for what libcurl would not send.

#include "web/protocol/loopback_proxy.h"

#include "support/script_host.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

struct Reply {
    long status = 0;
    std::string headers;
    std::string body;
    CURLcode code = CURLE_OK;
};

inline size_t append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// One request through the proxy with libcurl; `credentials` empty: none.
// `ca_file`: https URLs are checked against that CA only.
inline Reply Fetch(const LoopbackProxy& proxy, const std::string& url, const std::string& credentials,
            const std::string* post = nullptr, const std::string& ca_file = {}) {
    Reply r;
    CURL* curl = curl_easy_init();
    if (!ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!credentials.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    }
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);  // a guard against a hang, not a measure
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    r.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(curl);
    return r;
}

inline std::string basic(const std::string& user_password) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < user_password.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(user_password[i]) << 16;
        if (i + 1 < user_password.size()) v |= static_cast<unsigned char>(user_password[i + 1]) << 8;
        if (i + 2 < user_password.size()) v |= static_cast<unsigned char>(user_password[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < user_password.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < user_password.size() ? table[v & 63] : '=';
    }
    return out;
}

// A connection to the proxy; -1 when refused.
inline int Connect(const LoopbackProxy& proxy) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(proxy.Port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// A connection that asked for the page that never ends.
inline int SendHangRequest(const LoopbackProxy& proxy, const test_support::ScriptHost& host, const std::string& credentials) {
    const int fd = Connect(proxy);
    const std::string request = "GET " + host.Url("/hang") + " HTTP/1.1\r\nProxy-Authorization: Basic " +
                                basic(credentials) + "\r\n\r\n";
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sends `bytes` on a fresh connection and reads until the proxy closes it
// (the last request asks for that, or breaks a rule). The client keeps its
// sending side open: a closed one means it went away.
inline std::string Raw(const LoopbackProxy& proxy, const std::string& bytes) {
    const int fd = Connect(proxy);
    EXPECT_GE(fd, 0);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;  // the proxy may close before it read everything
        at += static_cast<std::size_t>(n);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace
