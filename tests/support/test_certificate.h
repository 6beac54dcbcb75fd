#pragma once

// A self-signed certificate for a test's own HTTPS server on loopback, made with the
// openssl program: key and certificate as PEM files in the test's folder, by default for
// 127.0.0.1 and localhost.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kasse::test {

struct TestCertificate
{
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// `names`: the subjectAltName entries the certificate is made for.
inline std::optional<TestCertificate>
MakeTestCertificate(const std::filesystem::path& folder, const std::string& name = "server",
                    const std::string& names = "IP:127.0.0.1,DNS:localhost")
{
    TestCertificate made{folder / (name + "-cert.pem"), folder / (name + "-key.pem")};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" + name +
        " -addext subjectAltName=" + names + " -keyout '" + made.key.string() + "' -out '" +
        made.certificate.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(made.certificate))
        return std::nullopt;
    return made;
}

} // namespace kasse::test
