// Update folders for the updater: the files, the patch list "patch/qavrin/patch.txt" naming them
// with their MD5 and SHA-256, and its detached Ed25519 signature "patch.txt.sig". Served from its
// root by any HTTP server, the folder is what the updater fetches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvtools {

struct UpdateFile {
    std::string dst;   // relative to the program folder, "/" separated
    std::string data;  // the bytes served
    bool compress = false;  // an update archive
};

struct UpdateDescription {
    std::int32_t version = 0;
    std::string server;  // host[:port] the folder is served from
    std::vector<UpdateFile> files;
};

// Where the folder keeps a file, relative to its root; its location is server + "/" + this.
std::string UpdateFilePath(const UpdateFile& file);

// An Ed25519 key pair in PEM ("PRIVATE KEY", "PUBLIC KEY"); nullopt when none can be made.
struct Ed25519KeyPair {
    std::string privatePem;
    std::string publicPem;
};
std::optional<Ed25519KeyPair> GenerateEd25519Key();

// The 64-byte signature of message; empty when the key is not an Ed25519 private key.
std::string SignEd25519(std::string_view privatePem, std::string_view message);

// The patch list's text for a description.
std::string PatchListText(const UpdateDescription& description);

// Writes the folder under outdir, each file whole or not at all; the list signed when
// privatePem is not empty. False with *error on a bad file name, a bad key or a failed write.
bool WriteUpdateFolder(const UpdateDescription& description, std::string_view privatePem,
                       const std::filesystem::path& outdir, std::string* error);

// An update archive of every regular file beneath folder, in name order, named by its path
// relative to folder with "/". nullopt with *error on a link, a special file, a name the updater
// would refuse, or a file of 4 GiB or more.
std::optional<std::string> PackUpdateArchive(const std::filesystem::path& folder, std::string* error);

// Reads the update archive at path through the updater's reader, one line per entry into
// *listing ("name  raw N  packed P  MD5"), inflating each and checking its digest and name the way
// the updater does. False with *error at the first fault (the lines before it stay).
bool DumpUpdateArchive(const std::filesystem::path& path, std::string* listing, std::string* error);

// Checks a folder written so: the signature by publicPem, the list, and each file's size and
// digests. False with *error naming the first fault.
bool VerifyUpdateFolder(const std::filesystem::path& outdir, std::string_view publicPem, std::string* error);

}  // namespace qvtools
