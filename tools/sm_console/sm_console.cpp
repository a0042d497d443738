// sm_console: a small session-monitor console for tests and for trying a
// device by hand. Connects, then runs the steps given on the command line in
// order and prints every frame it receives as one line:
//   < type session length hex-body
//
//   sm_console [--address A] [--source S] --port P [--password-file F] step...
//
// --source connects from a local address of one's choice (any 127.x.y.z).
//
// Steps:
//   login             type 2 and the login (password from --password-file,
//                     else the KELVARA_MONITOR_PASSWORD environment value);
//                     connects again when the device closes the connection
//                     before its verdict (before ssl or encrypt only)
//   encrypt           key exchange (type 5); everything after it is ciphered
//   ssl CA|-          SSL request (type 4), then TLS as the device's client;
//                     the device's certificate checked against the CA file
//                     ("-": taken unchecked); fails when SSL is not offered
//   send T S HEX      a frame of type T for session S with a hex body ("-": none)
//   u32 T S V         a frame with one 32-bit value
//   raw HEX           bytes as they stand (malformed frames)
//   expect T          read until a frame of type T arrives (fails otherwise)
//   expect-close [MS] read until the device closes the connection (10 s, or MS)
//   read MS           print what arrives within MS milliseconds
//   expect-body T HEX read until a frame of type T whose body holds the
//                     bytes HEX arrives (fails after 120 s); every frame
//                     read is printed
//   expect-data TEXT  read until the host data (type 100) received so far
//                     holds TEXT (fails after 30 s)
//   wait-file PATH    read until the file PATH exists (fails after 120 s):
//                     a test tells the console that the device got somewhere;
//                     every frame read is printed
//   answer-input TEXT wait for an input box (92) and accept it with TEXT (93)
//   cancel-input      wait for an input box (92) and cancel it (93)
//   hold-box          wait for a message box (90) and keep it unanswered
//   answer-box V      answer the box kept by hold-box, else wait for a
//                     message box (90), with V (91)
//   touch PATH        create the file PATH (tells a test, or the program's
//                     key script, that the console got somewhere)
//   resend-answer     the last 91 or 93 again, as a console does that answers
//                     after the device stopped waiting (a late answer)
//   answer-again TEXT an accepting 93 with TEXT to the last input box
//                     answered or cancelled (a late answer of another kind)
//   upload FILE       replace the scripts file with FILE's bytes (71 chunks)
//   download FILE     fetch the scripts file into FILE (70 chunks)
// Exit status: 0 when every step succeeded, 1 otherwise.
#include "sm_console/monitor_client.h"

#include "connection/monitor_protocol.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> from_hex(const std::string& text, bool* ok) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char ch : text)
        if (!std::isspace(static_cast<unsigned char>(ch))) digits += ch;
    *ok = digits.size() % 2 == 0;
    for (std::size_t i = 0; *ok && i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end) *ok = false;
        out.push_back(std::uint8_t(v));
    }
    return out;
}

void print(const MonitorFrame& f) {
    std::printf("< %u %u %zu ", f.type, f.session, f.body.size());
    for (std::uint8_t b : f.body) std::printf("%02x", b);
    std::printf("\n");
    std::fflush(stdout);
}

unsigned long number(const char* text) { return std::strtoul(text, nullptr, 0); }

void add_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(v >> (8 * k)));
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

constexpr std::uint32_t CHUNK = 8000;
// Each login answer is awaited up to 30 s (the device may hold a login while
// others are answered), and a login whose connection the device closed
// before its verdict is tried again, up to this many times in all.
constexpr int LOGIN_ROUNDS = 1500;
constexpr int LOGIN_ATTEMPTS = 20;

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    std::string source;
    std::string password;
    if (const char* env = std::getenv("KELVARA_MONITOR_PASSWORD")) password = env;
    int port = 0;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else if (a == "--source" && i + 1 < argc) {
            source = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
            port = int(number(argv[++i]));
        } else if (a == "--password-file" && i + 1 < argc) {
            std::ifstream file(argv[++i]);
            std::getline(file, password);
        } else {
            break;
        }
    }
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: sm_console [--address A] [--source S] --port P [--password-file F] step...\n");
        return 2;
    }
    MonitorClient client;
    if (!client.Connect(address, std::uint16_t(port), source)) {
        std::fprintf(stderr, "sm_console: %s\n", client.error().c_str());
        return 1;
    }
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "sm_console: %s%s%s\n", what.c_str(), client.error().empty() ? "" : ": ",
                     client.error().c_str());
        return 1;
    };
    const std::function<void()> no_step;
    // The last answer sent to a box of the device, for resend-answer.
    std::uint32_t last_answer_type = 0;
    std::uint32_t last_answer_session = 0;
    std::vector<std::uint8_t> last_answer;
    MonitorFrame last_input_box;  // the last 92 answered or cancelled
    MonitorFrame held_box;        // a 90 kept by hold-box, until answer-box
    bool secured = false;         // SSL or the cipher is up: a new connection would lose it
    for (; i < argc; ++i) {
        const std::string step = argv[i];
        auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : ""; };
        if (step == "login") {
            // A device busy with other connections may close this one before
            // its verdict; a console then connects again, waiting a little
            // longer each time. A verdict (wrong password) ends the tries.
            int r = SM_AUTH_ERROR;
            for (int attempt = 1;; ++attempt) {
                r = client.Login(password, no_step, LOGIN_ROUNDS);
                if (r == SM_AUTH_DONE || r == SM_AUTH_WRONG || !client.lost() || attempt >= LOGIN_ATTEMPTS ||
                    secured)
                    break;
                std::fprintf(stderr, "sm_console: connection lost before the login's verdict (%s); connecting again\n",
                             client.error().empty() ? "closed" : client.error().c_str());
                ::poll(nullptr, 0, std::min(100 * attempt, 1000));
                if (!client.Connect(address, std::uint16_t(port), source)) break;
            }
            std::printf("login %d\n", r);
            if (r != SM_AUTH_DONE) return fail("login failed");
        } else if (step == "encrypt") {
            secured = true;
            if (!client.KeyExchange(password, no_step)) return fail("key exchange failed");
            std::printf("encrypted\n");
        } else if (step == "ssl") {
            const std::string ca = arg(1);
            secured = true;
            const int r = client.StartTls(ca == "-" ? std::string() : ca, no_step);
            if (r == 0) return fail("the device offers no SSL");
            if (r < 0) return fail("SSL failed");
            std::printf("ssl up\n");
            i += 1;
        } else if (step == "send") {
            bool ok = true;
            const std::string hex = arg(3);
            const std::vector<std::uint8_t> body = hex == "-" ? std::vector<std::uint8_t>{} : from_hex(hex, &ok);
            if (!ok || !client.Send(std::uint32_t(number(arg(1))), std::uint32_t(number(arg(2))), body))
                return fail("send failed");
            i += 3;
        } else if (step == "u32") {
            if (!client.SendU32(std::uint32_t(number(arg(1))), std::uint32_t(number(arg(2))),
                                std::uint32_t(number(arg(3)))))
                return fail("send failed");
            i += 3;
        } else if (step == "raw") {
            bool ok = true;
            const auto bytes = from_hex(arg(1), &ok);
            if (!ok || !client.SendRaw(bytes)) return fail("raw send failed");
            i += 1;
        } else if (step == "expect") {
            MonitorFrame f;
            if (!client.Expect(std::uint32_t(number(arg(1))), &f, no_step, 500, 20)) return fail("no frame of type " + std::string(arg(1)));
            print(f);
            i += 1;
        } else if (step == "expect-close") {
            MonitorFrame f;
            int rounds = 500;
            if (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))) rounds = int(number(argv[++i])) / 20;
            for (int round = 0; round < rounds && !client.peer_closed(); ++round) {
                while (client.Receive(&f)) print(f);
                if (!client.peer_closed()) client.Wait(20);
            }
            if (!client.peer_closed()) return fail("device kept the connection");
            std::printf("closed\n");
        } else if (step == "read") {
            const int ms = int(number(arg(1)));
            MonitorFrame f;
            for (int waited = 0; waited < ms && !client.peer_closed(); waited += 20) {
                while (client.Receive(&f)) print(f);
                client.Wait(20);
            }
            while (client.Receive(&f)) print(f);
            i += 1;
        } else if (step == "expect-body") {
            const std::uint32_t type = std::uint32_t(number(arg(1)));
            bool ok = true;
            const std::vector<std::uint8_t> wanted = from_hex(arg(2), &ok);
            if (!ok || wanted.empty()) return fail("expect-body needs a type and hex bytes");
            bool found = false;
            MonitorFrame f;
            for (int round = 0; round < 6000 && !found && !client.peer_closed(); ++round) {
                while (!found && client.Receive(&f)) {
                    print(f);
                    if (f.type == SM_KEEP_ALIVE) client.Send(SM_KEEP_ALIVE, 0, {});
                    found = f.type == type &&
                            std::search(f.body.begin(), f.body.end(), wanted.begin(), wanted.end()) != f.body.end();
                }
                if (!found) client.Wait(20);
            }
            if (!found) return fail("no frame of type " + std::string(arg(1)) + " holding " + arg(2));
            std::printf("body seen\n");
            i += 2;
        } else if (step == "expect-data") {
            const std::string wanted = arg(1);
            std::string data;
            MonitorFrame f;
            for (int round = 0; round < 1500 && data.find(wanted) == std::string::npos; ++round) {
                if (!client.Expect(SM_HOST_DATA, &f, no_step, 1, 20)) continue;
                print(f);
                data.append(f.body.begin(), f.body.end());
            }
            if (data.find(wanted) == std::string::npos) return fail("no host data holding " + wanted);
            std::printf("data seen\n");
            i += 1;
        } else if (step == "wait-file") {
            const std::string path = arg(1);
            bool found = false;
            MonitorFrame f;
            for (int round = 0; round < 6000 && !found && !client.peer_closed(); ++round) {
                while (client.Receive(&f)) {
                    print(f);
                    if (f.type == SM_KEEP_ALIVE) client.Send(SM_KEEP_ALIVE, 0, {});
                }
                found = ::access(path.c_str(), F_OK) == 0;
                if (!found) client.Wait(20);
            }
            if (!found) return fail("no file " + path);
            std::printf("file seen\n");
            i += 1;
        } else if (step == "answer-input" || step == "cancel-input") {
            MonitorFrame f;
            if (!client.Expect(SM_INPUT_BOX, &f, no_step, 1500, 20) || f.body.size() < 36)
                return fail("no input box");
            print(f);
            last_input_box = f;
            const bool accept = step == "answer-input";
            const std::string text = accept ? arg(1) : "";
            std::vector<std::uint8_t> body;
            add_u32(body, 0);
            add_u32(body, u32_at(f.body, 32));
            add_u32(body, u32_at(f.body, 16));
            add_u32(body, accept ? 1 : 0);
            body.insert(body.end(), text.begin(), text.end());
            body.push_back(0);
            if (!client.Send(SM_INPUT_ANSWER, f.session, body)) return fail("send failed");
            last_answer_type = SM_INPUT_ANSWER;
            last_answer_session = f.session;
            last_answer = body;
            std::printf("answered %u\n", u32_at(f.body, 32));
            if (accept) i += 1;
        } else if (step == "hold-box") {
            if (!client.Expect(SM_MESSAGE_BOX, &held_box, no_step, 1500, 20) || held_box.body.size() < 16)
                return fail("no message box");
            print(held_box);
            std::printf("box held\n");
        } else if (step == "touch") {
            const std::string path = arg(1);
            std::ofstream file(path);
            if (!file) return fail("cannot create " + path);
            i += 1;
        } else if (step == "answer-box") {
            MonitorFrame f;
            if (held_box.type == SM_MESSAGE_BOX) {
                f = held_box;
                held_box = MonitorFrame{};
            } else {
                if (!client.Expect(SM_MESSAGE_BOX, &f, no_step, 1500, 20) || f.body.size() < 16)
                    return fail("no message box");
                print(f);
            }
            std::vector<std::uint8_t> body;
            add_u32(body, std::uint32_t(number(arg(1))));
            add_u32(body, u32_at(f.body, 12));
            if (!client.Send(SM_MESSAGE_ANSWER, f.session, body)) return fail("send failed");
            last_answer_type = SM_MESSAGE_ANSWER;
            last_answer_session = f.session;
            last_answer = body;
            std::printf("box answered %u\n", u32_at(f.body, 12));
            i += 1;
        } else if (step == "answer-again") {
            if (last_input_box.type != SM_INPUT_BOX) return fail("no input box to answer again");
            const std::string text = arg(1);
            std::vector<std::uint8_t> body;
            add_u32(body, 0);
            add_u32(body, u32_at(last_input_box.body, 32));
            add_u32(body, u32_at(last_input_box.body, 16));
            add_u32(body, 1);
            body.insert(body.end(), text.begin(), text.end());
            body.push_back(0);
            if (!client.Send(SM_INPUT_ANSWER, last_input_box.session, body)) return fail("send failed");
            std::printf("answered again\n");
            i += 1;
        } else if (step == "resend-answer") {
            if (last_answer_type == 0) return fail("no answer to send again");
            if (!client.Send(last_answer_type, last_answer_session, last_answer)) return fail("send failed");
            std::printf("answered again\n");
        } else if (step == "upload") {
            std::ifstream file(arg(1), std::ios::binary);
            if (!file) return fail(std::string("cannot read ") + arg(1));
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                                  std::istreambuf_iterator<char>());
            const std::uint32_t transfer = std::uint32_t(std::time(nullptr));
            std::uint32_t number_of_chunk = 0;
            for (std::size_t at = 0;; at += CHUNK) {
                const std::size_t n = at < bytes.size() ? std::min<std::size_t>(CHUNK, bytes.size() - at) : 0;
                std::vector<std::uint8_t> body;
                add_u32(body, transfer);
                add_u32(body, number_of_chunk++);
                add_u32(body, std::uint32_t(n));
                body.insert(body.end(), bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size())),
                            bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size()) + n));
                if (!client.Send(SM_SCRIPTS_UPLOAD, 0, body)) return fail("send failed");
                if (n == 0) break;
            }
            std::printf("uploaded %zu\n", bytes.size());
            i += 1;
        } else if (step == "download") {
            if (!client.Send(SM_SCRIPTS_DOWNLOAD, 0, {})) return fail("send failed");
            std::vector<std::uint8_t> bytes;
            for (;;) {
                MonitorFrame f;
                if (!client.Expect(SM_SCRIPTS_DOWNLOAD, &f, no_step, 500, 20) || f.body.size() < 12)
                    return fail("download stopped");
                const std::uint32_t count = u32_at(f.body, 8);
                if (count == 0) break;
                if (f.body.size() != 12u + count) return fail("chunk of a wrong size");
                bytes.insert(bytes.end(), f.body.begin() + 12, f.body.end());
            }
            std::ofstream out(arg(1), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out) return fail(std::string("cannot write ") + arg(1));
            std::printf("downloaded %zu\n", bytes.size());
            i += 1;
        } else {
            std::fprintf(stderr, "sm_console: unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
