#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/exporter/ExporterClientsSupport.h"
#include "tests/testbed/TestBed.h"

// qip-exporter over HTTPS in the test bed: the client certificates and TLS versions its web
// configuration asks for, and reloads of it while clients scrape.
namespace {

const char* const cListen = cExporterListen;
using Clock = ExporterClock;

// RequireAndVerifyClientCert serves a certificate of client_ca_file and refuses one of
// another CA, or none; min_version and max_version TLS13 serve TLS 1.3 and refuse 1.2.
TEST(ExporterTls, ClientCertificatesAndTlsVersionsAreHeldTo) {
    QIP_REQUIRE_TESTBED();
    TestBed bed;
    ASSERT_TRUE(bed.IsReady());
    ExporterTestFolder folder;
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
TEST(ExporterTls, ReloadsUnderHttpsScrapesDropNone) {
    QIP_REQUIRE_TESTBED();
    TestBed bed;
    ASSERT_TRUE(bed.IsReady());
    ExporterTestFolder folder;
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
