// A small test PKI, made at test time with the openssl command in a scratch
// folder: a root CA, an intermediate CA under it, and certificates issued by
// the intermediate for the cases TLS tests need. Every key is an EC P-256 key
// (fast to make). Made once per test program on first use (TTestPki::Get()).
//
// Files (full names through the accessors below):
//   root.pem                  the root CA certificate (the trust anchor)
//   inter.pem                 the intermediate CA certificate
//   <name>.pem, <name>.key    a leaf certificate and its key, for each name:
//     localhost    DNS:localhost
//     ip           IP:127.0.0.1
//     wrongname    DNS:wrong.example
//     expired      DNS:localhost, valid 2020-01-01 to 2021-01-01
//     notyetvalid  DNS:localhost, valid 2040-01-01 to 2041-01-01
//     selfsigned   DNS:localhost, its own issuer (not under the root)
//     client       a client certificate (CN=Brackwater Test Client), its key
//                  encrypted with ClientKeyPassword()
//   <name>-chain.pem          the leaf followed by the intermediate, as a
//                             server sends it (not for selfsigned)
//   cafile.pem                root and intermediate, for a server that checks
//                             client certificates
#pragma once

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/peers/PeerProcess.h"

namespace bwtest {

class TTestPki {
public:
  static TTestPki& Get() {
    static TTestPki pki;
    return pki;
  }

  const std::string& Dir() const { return FDir.Path().native(); }
  std::string Root() const { return FDir.File("root.pem"); }
  std::string Intermediate() const { return FDir.File("inter.pem"); }
  std::string CaFile() const { return FDir.File("cafile.pem"); }
  std::string Cert(const std::string& AName) const { return FDir.File(AName + ".pem"); }
  std::string Key(const std::string& AName) const { return FDir.File(AName + ".key"); }
  std::string Chain(const std::string& AName) const { return FDir.File(AName + "-chain.pem"); }
  static std::string ClientKeyPassword() { return "client-secret"; }

  // Runs the openssl command with AArgs (a shell word list), in the PKI
  // folder; throws with its output when it fails.
  std::string OpenSsl(const std::string& AArgs) const {
    const std::string log = FDir.File("openssl.log");
    const std::string command = "cd '" + Dir() + "' && '" + FOpenSsl + "' " + AArgs + " >'" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("openssl " + AArgs + " failed:\n" + ReadWholeFile(log));
    }
    return ReadWholeFile(log);
  }

private:
  TTestPki() : FDir("bw-pki"), FOpenSsl(FindProgram("openssl")) {
    if (FOpenSsl.empty()) throw std::runtime_error("the openssl command is not installed");
    FDir.Write("ca.cnf", CaConfig());
    FDir.Write("index.txt", "");
    FDir.Write("serial", "1000\n");
    std::filesystem::create_directory(FDir.Path() / "newcerts");
    FDir.Write("root.ext", "basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n"
                           "subjectKeyIdentifier=hash\n");
    FDir.Write("inter.ext",
               "basicConstraints=critical,CA:true,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");

    NewKey("root");
    OpenSsl(
        "req -new -x509 -key root.key -out root.pem -days 3650 -subj '/O=Brackwater Test/CN=Test Root CA' "
        "-sha256 -extensions v3 -config root.req");
    NewKey("inter");
    OpenSsl("req -new -key inter.key -out inter.csr -subj '/O=Brackwater Test/CN=Test Intermediate CA'");
    Sign("inter", "root", "inter.ext", "", "");

    Leaf("localhost", "DNS:localhost", "", "");
    Leaf("ip", "IP:127.0.0.1", "", "");
    Leaf("wrongname", "DNS:wrong.example", "", "");
    Leaf("expired", "DNS:localhost", "20200101000000Z", "20210101000000Z");
    Leaf("notyetvalid", "DNS:localhost", "20400101000000Z", "20410101000000Z");

    NewKey("selfsigned");
    OpenSsl("req -new -x509 -key selfsigned.key -out selfsigned.pem -days 3650 -subj '/CN=localhost' "
            "-addext subjectAltName=DNS:localhost");

    NewKey("client.plain");
    OpenSsl("req -new -key client.plain.key -out client.csr -subj '/O=Brackwater Test/CN=Brackwater Test "
            "Client'");
    FDir.Write("client.ext", "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
                             "extendedKeyUsage=clientAuth\n");
    Sign("client", "inter", "client.ext", "", "");
    OpenSsl("pkey -in client.plain.key -out client.key -aes256 -passout pass:" + ClientKeyPassword());

    FDir.Write("cafile.pem", ReadWholeFile(Root()) + ReadWholeFile(Intermediate()));
  }

  static std::string CaConfig() {
    return "[ ca ]\ndefault_ca = test_ca\n"
           "[ test_ca ]\ndir = .\ndatabase = ./index.txt\nnew_certs_dir = ./newcerts\nserial = ./serial\n"
           "default_md = sha256\ndefault_days = 3650\npolicy = policy_any\nunique_subject = no\n"
           "copy_extensions = none\nemail_in_dn = no\n"
           "[ policy_any ]\norganizationName = optional\ncommonName = supplied\n";
  }

  void NewKey(const std::string& AName) {
    if (AName == "root") {
      FDir.Write("root.req",
                 "[ req ]\ndistinguished_name = dn\n[ dn ]\n[ v3 ]\n" + ReadWholeFile(FDir.File("root.ext")));
    }
    OpenSsl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + AName + ".key");
  }

  // Issues <AName>.pem from <AName>.csr with the CA <AIssuer>; dates in
  // YYYYMMDDhhmmssZ form when given.
  void Sign(const std::string& AName, const std::string& AIssuer, const std::string& AExtFile,
            const std::string& AStart, const std::string& AEnd) {
    std::string args = "ca -config ca.cnf -batch -notext -cert " + AIssuer + ".pem -keyfile " + AIssuer +
                       ".key -in " + AName + ".csr -out " + AName + ".pem -extfile " + AExtFile;
    if (!AStart.empty()) args += " -startdate " + AStart + " -enddate " + AEnd;
    OpenSsl(args);
  }

  void Leaf(const std::string& AName, const std::string& AAltName, const std::string& AStart,
            const std::string& AEnd) {
    NewKey(AName);
    OpenSsl("req -new -key " + AName + ".key -out " + AName + ".csr -subj '/O=Brackwater Test/CN=" + AName +
            "'");
    FDir.Write(AName + ".ext", "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                                   AAltName + "\n");
    Sign(AName, "inter", AName + ".ext", AStart, AEnd);
    FDir.Write(AName + "-chain.pem", ReadWholeFile(Cert(AName)) + ReadWholeFile(Intermediate()));
  }

  TScratchDir FDir;
  std::string FOpenSsl;
};

} // namespace bwtest
