#include <arpa/inet.h>
#include <crypt.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/exporter/HostileClients.h"
#include "tests/exporter/PasswordGuessers.h"
#include "tests/testbed/TestBed.h"

// qip-exporter in the test bed with clients that try to wear its HTTP server down from
// other hosts of the network, while the host scrapes it: slow and idle connections,
// password guessers, certificates and TLS versions it must refuse, and reloads.
namespace {

using Clock = std::chrono::steady_clock;
const char* const cListen = "192.0.2.1:19376";

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t CountEntries(const std::string& folder) {
    size_t count = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count > 2 ? count - 2 : 0;  // "." and ".."
}

size_t CountDescriptors(pid_t pid) { return CountEntries("/proc/" + std::to_string(pid) + "/fd"); }
size_t CountThreads(pid_t pid) { return CountEntries("/proc/" + std::to_string(pid) + "/task"); }

// One scrape from the host; true when it brought the metrics within `seconds`.
bool Scrape(TestBed& bed, const std::string& url, int seconds, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"curl", "-sf", "--max-time", std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    std::string body;
    const int status = bed.Run(bed.GetHostNamespace(), argv, &body, (seconds + 5) * 1000);
    return status == 0 && body.find("qip_exporter_build_info") != std::string::npos;
}

bool WaitForScrape(TestBed& bed, const std::string& url, const std::vector<std::string>& extra = {}) {
    const Clock::time_point start = Clock::now();
    while (!Scrape(bed, url, 2, extra) && SecondsSince(start) < 15) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Scrape(bed, url, 5, extra);
}

// The fewest descriptors over a second: the connections of earlier scrapes close meanwhile.
size_t IdleDescriptors(pid_t pid) {
    size_t fewest = CountDescriptors(pid);
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fewest = std::min(fewest, CountDescriptors(pid));
    }
    return fewest;
}

// Seconds from connecting to 192.0.2.1:19376 (from `ns`) until the server closed the
// connection, -1 when it was still open after 20 s: silent, or sending one header line
// every half second without ever ending the head.
double SecondsUntilClosed(const std::string& ns, bool trickle) {
    TestBed::EnterHost inside(ns);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(19376);
    inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
    if (!inside.IsEntered() || fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) close(fd);
        return -2;
    }
    const Clock::time_point start = Clock::now();
    double closedAfter = -1;
    for (int line = 0; SecondsSince(start) < 20; ++line) {
        if (trickle) {
            const std::string text = line == 0 ? "GET /metrics HTTP/1.1\r\n" : "X-Slow: " + std::to_string(line) + "\r\n";
            send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 500) > 0) {
            char buffer[512];
            if (recv(fd, buffer, sizeof buffer, 0) <= 0) {
                closedAfter = SecondsSince(start);
                break;
            }
        }
    }
    close(fd);
    return closedAfter;
}

struct Folder {
    std::string mPath;
    Folder() {
        char name[] = "/tmp/qip-clients-XXXXXX";
        if (mkdtemp(name) != nullptr) mPath = name;
    }
    ~Folder() {
        std::error_code ignored;
        if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
    }
};

// In `folder`: ca.crt with server.crt/key for 192.0.2.1, client.crt/key signed by the same
// CA, and rogue.crt/key signed by a CA of their own.
bool MakeCertificates(TestBed& bed, const std::string& folder) {
    const std::string key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string script =
        "set -e; cd '" + folder + "'\n"
        "for ca in ca rogue-ca; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
        " -keyout $ca.key -out $ca.crt -days 2 -subj /CN=$ca; done\n"
        "printf 'subjectAltName=IP:192.0.2.1\\n' >ext\n"
        "for name in server client rogue; do " + key + " -keyout $name.key -out $name.csr -subj /CN=$name; done\n"
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out server.crt\n"
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out client.crt\n"
        "openssl x509 -req -in rogue.csr -CA rogue-ca.crt -CAkey rogue-ca.key -CAcreateserial -days 2 -out rogue.crt\n";
    std::string out;
    const int status = bed.Run(bed.GetHostNamespace(), {"sh", "-c", script + " 2>&1"}, &out, 30000);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
}

std::string BcryptHash(const std::string& password, int cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting) == nullptr) return "";
    const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
    return hash != nullptr && hash[0] == '$' ? hash : "";
}

// The `count` addresses 192.0.2.(first)... as /24 CIDRs, and as plain addresses.
std::vector<std::string> Addresses(int first, int count, bool cidr) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back("192.0.2." + std::to_string(first + i) + (cidr ? "/24" : ""));
    return addresses;
}

// Waits until the exporter's log holds `text` `count` times.
bool WaitForLog(TestBed& bed, pid_t pid, const std::string& text, size_t count) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        const std::string out = bed.GetOutput(pid);
        size_t seen = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        if (SecondsSince(start) > 15) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A slow head is closed at its deadline and a silent connection at the idle timeout;
// clients of 64 addresses that keep 640 slow heads open, and 1,000 silent ones, stop no
// scrape, and leave no descriptor behind.
TEST(ExporterClients, SlowAndIdleClientsDoNotStopScrapesAndLeaveNothingBehind) {
    QIP_REQUIRE_TESTBED();
    TestBed bed;
    ASSERT_TRUE(bed.IsReady());
    const std::string slowHost = bed.AddDevice(Addresses(100, 64, true));
    const std::string idleHost = bed.AddDevice({"192.0.2.51/24"});
    const std::string probeHost = bed.AddDevice({"192.0.2.52/24"});
    ASSERT_FALSE(slowHost.empty());
    ASSERT_FALSE(idleHost.empty());
    ASSERT_FALSE(probeHost.empty());
    const pid_t exporter = bed.Start(bed.GetHostNamespace(), {"qip-exporter", "--listen", cListen, "--no-ssid"});
    ASSERT_GT(exporter, 0);
    const std::string url = std::string("http://") + cListen + "/metrics";
    ASSERT_TRUE(WaitForScrape(bed, url)) << bed.GetOutput(exporter);
    const size_t idleDescriptors = IdleDescriptors(exporter);

    // The documented times: 5 s of silence, 5 s for a head from its first byte.
    double silentClosed = -3;
    std::thread silent([&] { silentClosed = SecondsUntilClosed(probeHost, false); });
    const double slowClosed = SecondsUntilClosed(probeHost, true);
    silent.join();
    EXPECT_TRUE(slowClosed >= 4.5 && slowClosed <= 15)
        << "a head that never ends is closed at its deadline, not before; closed after " << slowClosed << " s (-1: never)";
    EXPECT_TRUE(silentClosed >= 4.5 && silentClosed <= 15)
        << "a silent connection is closed after the idle time, not before; closed after " << silentClosed
        << " s (-1: never)";

    {
        HostileClients slow(slowHost, "192.0.2.1", 19376, 0, 640, Addresses(100, 64, false));
        HostileClients idle(idleHost, "192.0.2.1", 19376, 1000, 0);
        slow.Start();
        idle.Start();
        // Long enough for the slow clients' heads to outlast the server's idle timeout.
        std::this_thread::sleep_for(std::chrono::seconds(8));
        int succeeded = 0;
        size_t mostDescriptors = 0;
        for (int i = 0; i < 20; ++i) {
            if (Scrape(bed, url, 10)) ++succeeded;
            mostDescriptors = std::max(mostDescriptors, CountDescriptors(exporter));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        EXPECT_EQ(succeeded, 20) << bed.GetOutput(exporter);
        EXPECT_GT(slow.GetConnects() + idle.GetConnects(), 1640u) << "the clients did not get going";
        // The silent clients' address holds its 32; the slow ones what they can open.
        EXPECT_LE(mostDescriptors, idleDescriptors + 640 + 32 + 16);
    }
    // Gone with the clients: every connection closed, no descriptor left.
    const Clock::time_point left = Clock::now();
    while (CountDescriptors(exporter) > idleDescriptors && SecondsSince(left) < 15) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LE(CountDescriptors(exporter), idleDescriptors);
    EXPECT_TRUE(Scrape(bed, url, 10));
    EXPECT_EQ(bed.Stop(exporter), 0);
}

// 200 wrong passwords a second from 64 addresses: the real client, whose password was
// verified before, is served throughout, and the guessers are hashed no more often than
// the total budget allows (the rest are told to wait, 429).
TEST(ExporterClients, WrongPasswordsFromManyAddressesDoNotStallTheRealScrapes) {
    QIP_REQUIRE_TESTBED();
    TestBed bed;
    ASSERT_TRUE(bed.IsReady());
    const std::string guessHost = bed.AddDevice(Addresses(100, 64, true));
    ASSERT_FALSE(guessHost.empty());
    Folder folder;
    ASSERT_FALSE(folder.mPath.empty());
    const std::string hash = BcryptHash("s3cret", 10);
    ASSERT_FALSE(hash.empty());
    std::ofstream(folder.mPath + "/web.yml") << "basic_auth_users:\n  prometheus: '" << hash << "'\n";
    const pid_t exporter = bed.Start(bed.GetHostNamespace(), {"qip-exporter", "--listen", cListen, "--no-ssid",
                                                              "--web-config", folder.mPath + "/web.yml"});
    ASSERT_GT(exporter, 0);
    const std::string url = std::string("http://") + cListen + "/metrics";
    const std::vector<std::string> password = {"-u", "prometheus:s3cret"};
    ASSERT_TRUE(WaitForScrape(bed, url, password)) << bed.GetOutput(exporter);

    PasswordGuessers guessers(guessHost, Addresses(100, 64, false), "192.0.2.1", 19376, 200);
    const Clock::time_point start = Clock::now();
    guessers.Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int succeeded = 0;
    for (int i = 0; i < 10; ++i) {
        if (Scrape(bed, url, 10, password)) ++succeeded;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    guessers.Stop();
    const double seconds = SecondsSince(start);
    EXPECT_EQ(succeeded, 10) << bed.GetOutput(exporter);
    EXPECT_GT(guessers.GetSent(), static_cast<size_t>(100 * seconds)) << "the guessers did not get going";
    EXPECT_GT(guessers.GetBusy(), guessers.GetSent() / 2);
    // Each 401 cost a hash: the burst, then four a second, for all 64 addresses together.
    EXPECT_LE(guessers.GetUnauthorized(), static_cast<size_t>(8 + 4 * (seconds + 1)));
    EXPECT_EQ(bed.Stop(exporter), 0);
}

// RequireAndVerifyClientCert serves a certificate of client_ca_file and refuses one of
// another CA, or none; min_version and max_version TLS13 serve TLS 1.3 and refuse 1.2.
TEST(ExporterClients, ClientCertificatesAndTlsVersionsAreHeldTo) {
    QIP_REQUIRE_TESTBED();
    TestBed bed;
    ASSERT_TRUE(bed.IsReady());
    Folder folder;
    ASSERT_FALSE(folder.mPath.empty());
    ASSERT_TRUE(MakeCertificates(bed, folder.mPath));
    const std::string webConfig = folder.mPath + "/web.yml";
    std::ofstream(webConfig) << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n";
    const pid_t exporter = bed.Start(bed.GetHostNamespace(), {"qip-exporter", "--listen", cListen, "--no-ssid",
                                                              "--web-config", webConfig});
    ASSERT_GT(exporter, 0);
    const std::string url = std::string("https://") + cListen + "/metrics";
    const auto status = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                         "--cacert", folder.mPath + "/ca.crt"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        std::string out;
        bed.Run(bed.GetHostNamespace(), argv, &out, 15000);
        return out;
    };
    const auto certificate = [&](const std::string& name) {
        return std::vector<std::string>{"--cert", folder.mPath + "/" + name + ".crt", "--key",
                                        folder.mPath + "/" + name + ".key"};
    };
    ASSERT_TRUE(WaitForScrape(bed, url, {"--cacert", folder.mPath + "/ca.crt", "--cert", folder.mPath + "/client.crt",
                                         "--key", folder.mPath + "/client.key"}))
        << bed.GetOutput(exporter);
    EXPECT_EQ(status(certificate("rogue")), "403") << "a certificate of another CA";
    EXPECT_EQ(status({}), "403") << "no certificate";
    EXPECT_EQ(status(certificate("client")), "200");

    std::ofstream(webConfig) << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                "  min_version: TLS13\n  max_version: TLS13\n";
    ASSERT_EQ(kill(exporter, SIGHUP), 0);
    ASSERT_TRUE(WaitForLog(bed, exporter, "read again", 1)) << bed.GetOutput(exporter);
    EXPECT_EQ(status({"--tlsv1.3"}), "200") << bed.GetOutput(exporter);
    EXPECT_EQ(status({"--tlsv1.2", "--tls-max", "1.2"}), "000") << "TLS 1.2 is below min_version";
    EXPECT_EQ(bed.Stop(exporter), 0);
}

// 200 reloads 10 ms apart while four clients scrape over HTTPS with a password, each
// several times over one connection: no scrape fails, a request that a replaced server
// holds is answered, and the replaced servers go once they are done.
TEST(ExporterClients, ReloadsUnderHttpsScrapesDropNone) {
    QIP_REQUIRE_TESTBED();
    TestBed bed;
    ASSERT_TRUE(bed.IsReady());
    Folder folder;
    ASSERT_FALSE(folder.mPath.empty());
    ASSERT_TRUE(MakeCertificates(bed, folder.mPath));
    const std::string hash = BcryptHash("s3cret", 8);
    ASSERT_FALSE(hash.empty());
    const std::string webConfig = folder.mPath + "/web.yml";
    std::ofstream(webConfig) << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                             << "basic_auth_users:\n  prometheus: '" << hash << "'\n";
    const pid_t exporter = bed.Start(bed.GetHostNamespace(), {"qip-exporter", "--listen", cListen, "--no-ssid",
                                                              "--web-config", webConfig});
    ASSERT_GT(exporter, 0);
    const std::string url = std::string("https://") + cListen + "/metrics";
    const std::vector<std::string> client = {"--cacert", folder.mPath + "/ca.crt", "-u", "prometheus:s3cret"};
    ASSERT_TRUE(WaitForScrape(bed, url, client)) << bed.GetOutput(exporter);
    const size_t idleThreads = CountThreads(exporter);

    std::atomic<bool> reloading(true);
    std::atomic<int> served(0);
    std::vector<std::string> failures[4];
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            while (reloading.load()) {
                std::vector<std::string> argv = {"curl", "-s", "-w", "%{http_code} %{errormsg}\\n", "--max-time", "10"};
                argv.insert(argv.end(), client.begin(), client.end());
                for (int i = 0; i < 5; ++i) argv.insert(argv.end(), {"-o", "/dev/null", url});
                std::string out;
                bed.Run(bed.GetHostNamespace(), argv, &out, 15000);
                size_t begin = 0;
                for (size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
                    const std::string line = out.substr(begin, end - begin);
                    if (line.compare(0, 4, "200 ") == 0) {
                        ++served;
                    } else {
                        failures[c].push_back(line);
                    }
                }
            }
        });
    }
    // A request that a server retired early in the storm holds while the storm goes on:
    // its head comes in two parts a second apart.
    std::string held;
    std::thread holder([&] {
        const std::string script =
            "(printf 'GET /metrics HTTP/1.1\\r\\nHost: 192.0.2.1\\r\\n'; sleep 1;"
            " printf 'Authorization: Basic cHJvbWV0aGV1czpzM2NyZXQ=\\r\\n\\r\\n'; sleep 2) |"
            " openssl s_client -quiet -connect 192.0.2.1:19376 -CAfile " + folder.mPath + "/ca.crt 2>/dev/null | head -1";
        bed.Run(bed.GetHostNamespace(), {"sh", "-c", script}, &held, 15000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 200; ++i) {
        kill(exporter, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reloading = false;
    for (std::thread& t : clients) t.join();
    holder.join();
    EXPECT_EQ(held.substr(0, 15), "HTTP/1.1 200 OK") << "the request held over the reloads: " << held;
    for (int c = 0; c < 4; ++c) {
        EXPECT_TRUE(failures[c].empty()) << failures[c].size() << " failed, the first: " << failures[c][0];
    }
    EXPECT_GT(served.load(), 40) << "the clients did not get going";
    const Clock::time_point quiet = Clock::now();
    while (CountThreads(exporter) > idleThreads && SecondsSince(quiet) < 15) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LE(CountThreads(exporter), idleThreads) << "a replaced server stayed";
    EXPECT_TRUE(Scrape(bed, url, 10, client));
    EXPECT_EQ(bed.Stop(exporter), 0);
}

}  // namespace

namespace {

// Beside an owner of the port, an exporter that cannot read a device's status page says
// whose page it was: the device, its type and its address, not a bare "connect() failed".
TEST(ExporterLog, AFailedPageReadNamesTheDeviceAndItsAddressAsASubscriber) {
    QIP_REQUIRE_TESTBED();
    TestBed bed;
    ASSERT_TRUE(bed.IsReady());
    ASSERT_GT(bed.StartSimulator(bed.AddDevice({"192.0.2.20/24"}),
                                 {"--address", "192.0.2.20/24", "--type", "QipBox", "--id", "dark", "--no-http"}),
              0);
    const pid_t owner = bed.Start(bed.GetHostNamespace(), {"qip-discover", "--watch", "--no-ssid"});
    ASSERT_GT(owner, 0);
    ASSERT_TRUE(WaitForLog(bed, owner, "dark", 1)) << bed.GetOutput(owner);
    const pid_t exporter = bed.Start(bed.GetHostNamespace(), {"qip-exporter", "--listen", cListen});
    ASSERT_GT(exporter, 0);
    EXPECT_TRUE(WaitForLog(bed, exporter, "subscribed to process " + std::to_string(owner), 1))
        << bed.GetOutput(exporter);
    EXPECT_TRUE(WaitForLog(bed, exporter,
                           "status page of dark (QipBox) at 192.0.2.20: connect() failed: Connection refused", 1))
        << bed.GetOutput(exporter);
    EXPECT_EQ(bed.GetOutput(exporter).find("qip-exporter: connect() failed"), std::string::npos);
    EXPECT_EQ(bed.Stop(exporter), 0);
    bed.Stop(owner);
}

}  // namespace
