#include "tunnel/key_file.h"

#include "runtime/read_file.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

constexpr const char* kNewKey = "make a new key with \"ssh-keygen\" (Ed25519 by default)";
// What an OpenSSH-format key this library reads none of is: the types it has no code for.
constexpr const char* kUnusable =
    " is of a type this libssh2 cannot use (DSA, or a security key's ecdsa-sk or ed25519-sk): ";

}  // namespace

KeyFileKind KindOfKeyFile(const std::string& firstLine) {
  if (StartsWith(firstLine, "-----BEGIN RSA PRIVATE KEY-----")) return KeyFileKind::PemRsa;
  if (StartsWith(firstLine, "-----BEGIN EC PRIVATE KEY-----")) return KeyFileKind::PemEc;
  if (StartsWith(firstLine, "-----BEGIN PRIVATE KEY-----") ||
      StartsWith(firstLine, "-----BEGIN ENCRYPTED PRIVATE KEY-----"))
    return KeyFileKind::Pkcs8;
  if (StartsWith(firstLine, "-----BEGIN OPENSSH PRIVATE KEY-----")) return KeyFileKind::OpenSsh;
  if (StartsWith(firstLine, "PuTTY-User-Key-File-")) return KeyFileKind::Putty;
  return KeyFileKind::Unknown;
}

KeyFileKind ReadKeyFileKind(const std::string& path) {
  const std::optional<std::string> line = ReadFirstLine(path);
  return line ? KindOfKeyFile(*line) : KeyFileKind::Missing;
}

std::string KeyFileAdvice(KeyFileKind kind, bool passphraseGiven) {
  switch (kind) {
    case KeyFileKind::Missing:
      return "the file cannot be opened; check the path in SSH Key File";
    case KeyFileKind::PemRsa:
    case KeyFileKind::PemEc:
    case KeyFileKind::Pkcs8:
      return passphraseGiven ? "the passphrase in SSH Password is wrong"
                             : "the key is encrypted: put its passphrase into SSH Password";
    case KeyFileKind::OpenSsh:
      return std::string(passphraseGiven
                             ? "the passphrase in SSH Password is wrong, or the key"
                             : "the key is encrypted (put its passphrase into SSH Password), or it") +
             kUnusable + kNewKey;
    case KeyFileKind::Putty:
      return "it is a PuTTY key: export it from PuTTYgen with Conversions, Export OpenSSH key";
    case KeyFileKind::Unknown:
      break;
  }
  return std::string("it is not a private key file this libssh2 can read: ") + kNewKey;
}
