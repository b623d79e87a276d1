/*
 * Builds, signs, packs, lists and checks update folders and archives. WriteUpdateFolder stores
 * each file under patch/qavrin/files/ and writes a JSON patch list at patch/qavrin/patch.txt, with
 * an Ed25519 signature beside it when a key is given; VerifyUpdateFolder reads these back and
 * checks the signature, the list and each file's size, MD5 and SHA-256. PackUpdateArchive gathers
 * a folder's regular files in sorted order into an archive built by the updater code, and
 * DumpUpdateArchive lists an archive while checking its names and MD5s against the updater's
 * rules. Failures return false or nullopt with the reason in the error string.
 */
#include "tools/writers/update_writer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <picojson.h>

#include <algorithm>
#include <memory>
#include <set>

#include "platform/fs/atomic_file.h"
#include "platform/fs/regular_file.h"
#include "updater/file_install.h"
#include "updater/patch_list.h"
#include "updater/update_archive.h"
#include "updater/update_crypto.h"

namespace qvtools {
namespace {

constexpr char kListPath[] = "patch/qavrin/patch.txt";
// This caps how much of patch.txt VerifyUpdateFolder reads.
constexpr std::size_t kMaxListBytes = 1024 * 1024;
// Sizes must fit in 32 bits: WriteUpdateFolder refuses any file longer than this.
constexpr std::size_t kMaxFileBytes = 0xffffffffu;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The memory BIO's whole contents are copied; an empty BIO gives an empty string.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// A failure to create directories is not reported by itself; it shows up as the write failure.
bool WriteWhole(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!platform::fs::WriteFileAtomically(path.string(), bytes.data(), bytes.size())) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

// dst is appended unchecked, so WriteUpdateFolder checks every dst before it calls this.
std::string UpdateFilePath(const UpdateFile& file) {
    return "patch/qavrin/files/" + file.dst;
}

// The private key is written as unencrypted PEM and the public key as PEM of the public key. Any
// failure gives nullopt.
std::optional<Ed25519KeyPair> GenerateEd25519Key() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return std::nullopt;
    Key key(raw, &EVP_PKEY_free);
    Bio priv(BIO_new(BIO_s_mem()), &BIO_free);
    Bio pub(BIO_new(BIO_s_mem()), &BIO_free);
    if (!priv || !pub || PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1)
        return std::nullopt;
    return Ed25519KeyPair{BioText(priv.get()), BioText(pub.get())};
}

// An empty result means failure: the PEM would not parse, the key is not Ed25519, or signing
// failed. Ed25519 signs in one pass with no digest named.
std::string SignEd25519(std::string_view privatePem, std::string_view message) {
    Bio bio(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())), &BIO_free);
    if (!bio) return {};
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[updater::kEd25519SignatureBytes];
    std::size_t n = sizeof sig;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(sig), n);
}

// The size goes through a double, which is exact for the sizes WriteUpdateFolder allows. picojson
// objects are std::map, so keys come out sorted and the same description always gives the same
// text to sign.
std::string PatchListText(const UpdateDescription& description) {
    picojson::array files;
    for (const UpdateFile& f : description.files) {
        picojson::object e;
        e["src"] = picojson::value(description.server + "/" + UpdateFilePath(f));
        e["dst"] = picojson::value(f.dst);
        e["hash"] = picojson::value(updater::Md5Hex(f.data));
        e["size"] = picojson::value(static_cast<double>(f.data.size()));
        e["compress"] = picojson::value(f.compress);
        e["sha256"] = picojson::value(updater::Sha256Hex(f.data));
        files.emplace_back(std::move(e));
    }
    picojson::object top;
    top["version"] = picojson::value(static_cast<double>(description.version));
    top["files"] = picojson::value(std::move(files));
    return picojson::value(std::move(top)).serialize(true);
}

bool WriteUpdateFolder(const UpdateDescription& description, std::string_view privatePem,
                       const std::filesystem::path& outdir, std::string* error) {
    // Every path and size is checked before anything is written, so a bad entry leaves the folder
    // untouched. A path passes only when CheckedRelativePath returns it unchanged.
    for (const UpdateFile& f : description.files) {
        const std::optional<std::string> dst = updater::CheckedRelativePath(f.dst);
        if (!dst || *dst != f.dst) {
            *error = "\"" + updater::Printable(f.dst) + "\" is not a relative path of normal \"/\" separated names";
            return false;
        }
        if (f.data.size() > kMaxFileBytes) {
            *error = f.dst + " is 4 GiB or larger";
            return false;
        }
    }
    // Signing also happens before any write, so a bad key writes nothing. With an empty key no
    // signature is made and no .sig is written.
    const std::string list = PatchListText(description);
    std::string signature;
    if (!privatePem.empty()) {
        signature = SignEd25519(privatePem, list);
        if (signature.empty()) {
            *error = "the key is not an Ed25519 private key in PEM";
            return false;
        }
    }
    for (const UpdateFile& f : description.files) {
        if (!WriteWhole(outdir / UpdateFilePath(f), f.data, error)) return false;
    }
    // The signature first: a list is never there without the signature that goes with it.
    if (!signature.empty() && !WriteWhole(outdir / (std::string(kListPath) + ".sig"), signature, error)) return false;
    // The list goes last, after every file it names and its signature are in place.
    return WriteWhole(outdir / kListPath, list, error);
}

std::optional<std::string> PackUpdateArchive(const std::filesystem::path& folder, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    // The loop stops at the first iteration error, which is reported after the loop.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        // symlink_status does not follow links, so a symlink is refused as "not a regular file"
        // rather than packed. Directories are skipped.
        if (ec || fs::is_directory(st)) continue;
        const std::string name = it->path().lexically_relative(folder).generic_string();
        if (!fs::is_regular_file(st)) {
            *error = name + " is not a regular file";
            return std::nullopt;
        }
        names.push_back(name);
    }
    if (ec) {
        *error = "cannot read " + folder.string() + ": " + ec.message();
        return std::nullopt;
    }
    // Sorting gives the archive the same order whatever order the directory yields. All names are
    // checked against the install rules before any file is read.
    std::sort(names.begin(), names.end());
    if (!updater::CheckInstallTargets(names, error)) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : names) {
        std::optional<std::string> data = platform::fs::ReadRegularFile((folder / name).c_str(), kMaxFileBytes - 1);
        if (!data) {
            *error = "cannot read " + (folder / name).string() + " (or it is 4 GiB or larger)";
            return std::nullopt;
        }
        files.emplace_back(name, std::move(*data));
    }
    return updater::BuildUpdateArchive(files);
}

// Lines are appended to listing, and the lines written so far stay there when a later entry fails.
bool DumpUpdateArchive(const std::filesystem::path& path, std::string* listing, std::string* error) {
    std::unique_ptr<updater::ArchiveSource> source = updater::OpenArchiveFile(path.string(), error);
    if (!source) return false;
    updater::UpdateArchiveReader reader(*source);
    if (!reader.ReadCount(error)) return false;
    *listing += std::to_string(reader.Count()) + " entries\n";
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < reader.Count(); ++i) {
        updater::ArchiveEntry e;
        if (!reader.NextEntry(&e, error)) return false;
        *listing += updater::Printable(e.name) + "  raw " + std::to_string(e.rawSize) + "  packed " +
                    std::to_string(e.packedSize) + "  " + updater::Printable(e.md5) + "\n";
        const std::optional<std::string> target = updater::CheckedRelativePath(e.name);
        std::string why;
        // Each name must pass the updater's path and install checks and appear only once. The
        // reason from CheckInstallTargets is used when it gives one.
        if (!target || !updater::CheckInstallTargets({*target}, &why) || !names.insert(*target).second) {
            *error = why.empty() ? "\"" + updater::Printable(e.name) + "\" is refused by the updater" : why;
            return false;
        }
        updater::Md5Stream md5;
        // The data is streamed into MD5 without being kept. The second callback always lets
        // inflation go on.
        const auto status = reader.Inflate(
            [&](const unsigned char* p, std::size_t n) {
                md5.Update(p, n);
                return true;
            },
            [](std::uint64_t) { return true; }, error);
        if (status != updater::InflateStatus::Done) return false;
        const std::string hex = md5.HexUpper();
        // The comparison is against the uppercase hex recorded in the entry.
        if (hex != e.md5) {
            *error = updater::Printable(e.name) + ": its data has MD5 " + hex;
            return false;
        }
    }
    return true;
}

// A signature is required here. The list is verified before it is parsed, and every listed file
// must then match its size and both digests.
bool VerifyUpdateFolder(const std::filesystem::path& outdir, std::string_view publicPem, std::string* error) {
    const std::filesystem::path listPath = outdir / kListPath;
    const std::optional<std::string> list = platform::fs::ReadRegularFile(listPath.c_str(), kMaxListBytes);
    if (!list) {
        *error = "cannot read " + listPath.string();
        return false;
    }
    // The read is capped at the signature size.
    const std::optional<std::string> sig =
        platform::fs::ReadRegularFile((listPath.string() + ".sig").c_str(), updater::kEd25519SignatureBytes);
    if (!sig) {
        *error = "cannot read " + listPath.string() + ".sig";
        return false;
    }
    std::string why;
    if (!updater::VerifyEd25519(publicPem, *list, *sig, &why)) {
        *error = "patch.txt: " + why;
        return false;
    }
    const updater::PatchList parsed = updater::ReadPatchList(*list, true);
    if (!parsed.ok) {
        *error = "patch.txt: " + parsed.error;
        return false;
    }
    // Any entry the list reader would pass over fails the check; only the first one is named.
    if (!parsed.passedOver.empty()) {
        *error = "patch.txt: \"" + updater::Printable(parsed.passedOver.front()) + "\" would be passed over";
        return false;
    }
    for (const updater::PatchEntry& e : parsed.entries) {
        // Only dst matters to UpdateFilePath, so the other fields are left empty.
        const std::filesystem::path file = outdir / UpdateFilePath({e.dst, {}, false});
        const std::optional<std::string> data = platform::fs::ReadRegularFile(file.c_str(), kMaxFileBytes);
        if (!data) {
            *error = "cannot read " + file.string();
            return false;
        }
        if (data->size() != e.size || updater::Md5Hex(*data) != e.hash || updater::Sha256Hex(*data) != e.sha256) {
            *error = e.dst + ": size or digest differs from the list";
            return false;
        }
    }
    return true;
}

}  // namespace qvtools
