// TLS certificates for the loopback gateway, made at test time with the
// openssl command: a test root CA, a server certificate for 127.0.0.1 and
// localhost, and one for another host name (for the wrong-host case).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace veska_test {

struct TestCertificates {
  bool ok = false;
  std::filesystem::path caFile;      // the root to trust (PEM)
  std::filesystem::path serverCert;  // 127.0.0.1 / localhost
  std::filesystem::path serverKey;
  std::filesystem::path otherCert;   // wrong-host.invalid only
  std::filesystem::path otherKey;
};

namespace detail {
inline bool RunShell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
inline std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline bool MakeLeaf(const std::filesystem::path& dir, const std::string& name, const std::string& cn,
                     const std::string& san) {
  const auto key = dir / (name + ".key");
  const auto csr = dir / (name + ".csr");
  const auto pem = dir / (name + ".pem");
  const auto ext = dir / (name + ".ext");
  {
    std::ofstream e(ext);
    e << "basicConstraints=critical,CA:FALSE\n"
         "keyUsage=critical,digitalSignature,keyEncipherment\n"
         "extendedKeyUsage=serverAuth\n"
         "subjectAltName="
      << san << "\n";
  }
  return RunShell("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + Q(key) +
                  " -out " + Q(csr) + " -subj '/O=VESKA Test/CN=" + cn + "'") &&
         RunShell("openssl x509 -req -in " + Q(csr) + " -CA " + Q(dir / "ca.pem") + " -CAkey " +
                  Q(dir / "ca.key") + " -CAcreateserial -days 30 -sha256 -out " + Q(pem) + " -extfile " + Q(ext));
}
}  // namespace detail

// Creates the certificates in dir (created when missing).
inline TestCertificates MakeTestCertificates(const std::filesystem::path& dir) {
  TestCertificates c;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  c.caFile = dir / "ca.pem";
  c.serverCert = dir / "server.pem";
  c.serverKey = dir / "server.key";
  c.otherCert = dir / "other.pem";
  c.otherKey = dir / "other.key";
  using detail::Q;
  c.ok = detail::RunShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                          Q(dir / "ca.key") + " -out " + Q(c.caFile) +
                          " -days 30 -sha256 -subj '/O=VESKA Test/CN=VESKA Test Root CA'"
                          " -addext basicConstraints=critical,CA:TRUE"
                          " -addext keyUsage=critical,keyCertSign,cRLSign") &&
         detail::MakeLeaf(dir, "server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost") &&
         detail::MakeLeaf(dir, "other", "wrong-host.invalid", "DNS:wrong-host.invalid");
  return c;
}

}  // namespace veska_test
