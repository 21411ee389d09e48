// The pair of trees and its patch that the whole-patch benchmarks apply: an old and a new tree of 4 MiB
// files (about 40% new files, 40% edited binaries with scattered changes, 20% unchanged), the patch
// control file that turns one into the other and its installation data file (deflated records, each
// edited file's difference made by hand), all generated from a seed so every run patches the same
// bytes. Benchmarks only: it trusts its own folders and writes without checking much.
#pragma once

#include "bench/BenchSupport.h"
#include "system/CXMessageDigest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace bench {

inline constexpr size_t kFileSize = 4u << 20;
inline constexpr size_t kPiece = 1u << 20;

inline std::string MD5(const std::string& bytes)
{
    CXString digest = CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size())));
    return std::string(digest.GetCString(), digest.GetLength());
}

inline std::string Hex(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// The MD5 of a file's bytes as hex, empty when it cannot be read.
inline std::string FileMD5(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    std::vector<unsigned char> buffer(kPiece);
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), file)) > 0)
        EVP_DigestUpdate(context, buffer.data(), n);
    bool ok = !ferror(file);
    fclose(file);
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return ok ? Hex(digest, 16) : std::string();
}

// Binary data that compresses somewhat (six bits of randomness a byte), as shipped files do.
inline std::string Bytes(std::mt19937_64& random, size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        uint64_t r = random();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            s[i + j] = static_cast<char>('0' + ((r >> (j * 6)) & 0x3F));
    }
    return s;
}

inline void PutBE(std::string& out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Streams the installation data through deflate into a file.
class Deflater {
public:
    explicit Deflater(const std::string& path) : m_file(fopen(path.c_str(), "wb"))
    {
        deflateInit(&m_stream, Z_DEFAULT_COMPRESSION);
    }
    ~Deflater()
    {
        Feed("", Z_FINISH);
        deflateEnd(&m_stream);
        if (m_file)
            fclose(m_file);
    }
    void Add(const std::string& bytes) { Feed(bytes, Z_NO_FLUSH); }
    void AddRecord(const std::string& payload, const std::string& checksum)
    {
        std::string head;
        PutBE(head, payload.size(), 8);
        Add(head);
        Add(payload);
        Add(std::string(1, static_cast<char>(checksum.size())) + checksum);
    }

private:
    void Feed(const std::string& bytes, int flush)
    {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        unsigned char out[1 << 16];
        do {
            m_stream.next_out = out;
            m_stream.avail_out = sizeof(out);
            deflate(&m_stream, flush);
            fwrite(out, 1, sizeof(out) - m_stream.avail_out, m_file);
        } while (m_stream.avail_out == 0);
    }

    FILE* m_file;
    z_stream m_stream{};
};

struct Trees {
    std::string folder;  // old/, new/ (the reference), control.txt, data.bin, xd/ (xdelta3 deltas)
    std::vector<std::string> created;
    std::vector<std::string> edited;
    // True per data record, in the data file's order: an edited file's difference (else a new file).
    std::vector<bool> recordIsDiff;
    unsigned long long newBytes = 0;
    bool ok = false;
};

// The pair of trees and its patch, total bytes of the new tree about size.
inline Trees MakeTrees(const std::string& folder, size_t size)
{
    Trees trees;
    trees.folder = folder;
    if (mkdir(folder.c_str(), 0755) != 0 || mkdir((folder + "/old").c_str(), 0755) != 0 ||
        mkdir((folder + "/new").c_str(), 0755) != 0 || mkdir((folder + "/xd").c_str(), 0755) != 0)
        return trees;
    std::mt19937_64 random(size);
    const size_t files = size / kFileSize;
    const size_t created = files * 2 / 5;
    const size_t edited = files * 2 / 5;
    std::string ops;
    auto op = [&](const std::string& command, const std::string& path, const std::string& extra, size_t effort) {
        ops += "  op {\n    command " + command + "\n    destination-filepath \"" + path + "\"\n" + extra +
               "    estimated-effort " + std::to_string(effort) + "\n  }\n";
    };
    {
        Deflater data(folder + "/data.bin");
        for (size_t i = 0; i < files; ++i) {
            const std::string name = "file-" + std::to_string(i) + ".bin";
            std::string bytes = Bytes(random, kFileSize);
            trees.newBytes += bytes.size();
            if (i < created) {
                trees.created.push_back(name);
                trees.recordIsDiff.push_back(false);
                WriteFile(folder + "/new/" + name, bytes);
                op("create-file", name, "    destination-checksum \"" + MD5(bytes) + "\"\n", bytes.size());
                data.AddRecord(bytes, MD5(bytes));
            } else if (i < created + edited) {
                trees.edited.push_back(name);
                trees.recordIsDiff.push_back(true);
                WriteFile(folder + "/old/" + name, bytes);
                const std::string oldChecksum = MD5(bytes);
                // Scattered in-place changes, about one every 64 KiB; the difference by hand.
                std::string diff;
                size_t position = 0;
                for (;;) {
                    size_t gap = 1024 + random() % (128 << 10);
                    size_t length = 1 + random() % 64;
                    if (position + gap + length > bytes.size()) {
                        diff.push_back('\x01');
                        PutBE(diff, bytes.size() - position, 4);
                        break;
                    }
                    diff.push_back('\x01');
                    PutBE(diff, gap, 4);
                    std::string change = Bytes(random, length);
                    bytes.replace(position + gap, length, change);
                    diff.push_back('\x00');
                    PutBE(diff, length, 4);
                    PutBE(diff, length, 4);
                    diff += change;
                    position += gap + length;
                }
                WriteFile(folder + "/new/" + name, bytes);
                op("edit-file", name,
                   "    source-filepath \"" + name + "\"\n    source-checksum \"" + oldChecksum +
                       "\"\n    destination-checksum \"" + MD5(bytes) + "\"\n",
                   bytes.size());
                data.AddRecord(diff, MD5(bytes));
            } else {
                WriteFile(folder + "/old/" + name, bytes);
                WriteFile(folder + "/new/" + name, bytes);
            }
        }
    }
    struct stat st;
    if (stat((folder + "/data.bin").c_str(), &st) != 0)
        return trees;
    // The control file carries the data file's size and MD5.
    std::string checksumText = FileMD5(folder + "/data.bin");
    if (checksumText.empty())
        return trees;
    const char* checksum = checksumText.c_str();
    WriteFile(folder + "/control.txt", "orvane-version 1\ndatafilesize " + std::to_string(st.st_size) +
                                           "\ndatafilechecksum \"" + checksum + "\"\npatch-operations {\n" + ops + "}\n");
    trees.ok = true;
    return trees;
}


// True when every new and edited file in folder matches the new tree.
inline bool MatchesNewTree(const Trees& trees, const std::string& folder, std::string& error)
{
    for (const std::vector<std::string>* list : {&trees.created, &trees.edited})
        for (const std::string& name : *list)
            if (!bench::SameContent(trees.folder + "/new/" + name, folder + "/" + name)) {
                error = folder + "/" + name + " differs from the new tree";
                return false;
            }
    return true;
}

} // namespace bench
