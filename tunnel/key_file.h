#pragma once
// What the first line of a private key file says about it, so that a login that fails can tell the
// user what to do: libssh2 reports a wrong passphrase and a format it cannot read alike.
#include <string>

enum class KeyFileKind {
  Missing,  // cannot be opened
  PemRsa,   // "-----BEGIN RSA PRIVATE KEY-----"
  PemEc,    // "-----BEGIN EC PRIVATE KEY-----"
  Pkcs8,    // "-----BEGIN PRIVATE KEY-----" or its encrypted form
  OpenSsh,  // "-----BEGIN OPENSSH PRIVATE KEY-----", OpenSSH's own format
  Putty,    // "PuTTY-User-Key-File-..."
  Unknown,
};

KeyFileKind KindOfKeyFile(const std::string& firstLine);
// Reads the file's first line; Missing when it cannot be opened.
KeyFileKind ReadKeyFileKind(const std::string& path);

// The advice for a key file the library could not use, by its kind; passphraseGiven says whether
// the user gave one.
std::string KeyFileAdvice(KeyFileKind kind, bool passphraseGiven);
