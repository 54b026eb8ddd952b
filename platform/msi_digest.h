// The Authenticode digest of Windows Installer files (packages and patches,
// both compound files).
//
// Content digest: the data of every stream, storage by storage from the
// root down, the children of each storage in the order of their names'
// UTF-16LE bytes (a name before every longer name it begins), each storage's
// CLSID after its children. The root's two signature streams are left out.
//
// Metadata pre-hash (the extended signature, "\x05MsiDigitalSignatureEx"):
// the same walk over the directory entries instead of the data: for each
// storage its name (not the root's), CLSID, state bits and (not the root)
// creation and modification times, then its children; for each stream its
// name, the low 32 bits of its size, state bits and both times. When a file
// carries the extended signature, the content digest starts with this
// pre-hash.
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "platform/compound_file.h"

namespace platform {

// The names of the root's signature streams, as UTF-16LE bytes.
const std::vector<std::uint8_t>& MsiSignatureStreamName();
const std::vector<std::uint8_t>& MsiExtendedSignatureStreamName();

// Feeds the content digest's data into md (already initialised). False when
// a stream cannot be read.
bool HashMsiContent(const CCompoundFile& file, EVP_MD_CTX* md);

// The metadata pre-hash with the digest md. False on an OpenSSL failure.
bool MsiMetadataDigest(const CCompoundFile& file, const EVP_MD* md, std::vector<std::uint8_t>* out);

}  // namespace platform
