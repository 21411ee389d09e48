// MD5 throughput: CXMessageDigest against OpenSSL's MD5 (through EVP, the call a user would make),
// over 64 MiB in memory and over a 64 MiB file. Compare bytes_per_second of each pair; the ratio
// CXMessageDigest / OpenSSL is what counts.
#include "system/CXMessageDigest.h"

#include "streams/CXStreamFile.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSize = 64u << 20;

const CXString& Data()
{
    static const CXString s_data = [] {
        std::vector<char> bytes(kSize);
        uint32_t x = 2463534242u;
        for (auto& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<char>(x);
        }
        return CXString(bytes.data(), static_cast<unsigned long>(bytes.size()));
    }();
    return s_data;
}

void OpenSSLMD5(const void* data, size_t size, unsigned char out[16])
{
    unsigned int length = 0;
    EVP_Digest(data, size, out, &length, EVP_md5(), nullptr);
}

void BM_CXMessageDigest_Memory(benchmark::State& state)
{
    const CXString& data = Data();
    for (auto _ : state) {
        CXString raw = CXMessageDigest::CreateRawMD5(data);
        benchmark::DoNotOptimize(raw.GetCString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_CXMessageDigest_Memory)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_MD5_Memory(benchmark::State& state)
{
    const CXString& data = Data();
    unsigned char out[16];
    for (auto _ : state) {
        OpenSSLMD5(data.GetCString(), data.GetLength(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_OpenSSL_MD5_Memory)->Unit(benchmark::kMillisecond);

// One file, written once and left in the page cache, so both sides read the same warm bytes.
const std::string& FilePath()
{
    static const std::string s_path = [] {
        char name[] = "/tmp/digest_bench_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            abort();
        const CXString& data = Data();
        size_t done = 0;
        while (done < data.GetLength()) {
            ssize_t n = write(fd, data.GetCString() + done, data.GetLength() - done);
            if (n <= 0)
                abort();
            done += static_cast<size_t>(n);
        }
        close(fd);
        std::string path(name);
        static std::string s_remove = path;
        atexit([] { unlink(s_remove.c_str()); });
        return path;
    }();
    return s_path;
}

void BM_CXMessageDigest_File(benchmark::State& state)
{
    const std::string& path = FilePath();
    for (auto _ : state) {
        CXStreamFile file;
        if (!file.Open(path.c_str(), CXStreamFile::OPEN_READ)) {
            state.SkipWithError("open failed");
            break;
        }
        CXString hex = CXMessageDigest::CreateHexMD5(&file, kSize);
        benchmark::DoNotOptimize(hex.GetCString());
        file.Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_CXMessageDigest_File)->Unit(benchmark::kMillisecond);

// The yardstick: read(2) in 64 KiB pieces into OpenSSL's incremental MD5.
void BM_OpenSSL_MD5_File(benchmark::State& state)
{
    const std::string& path = FilePath();
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0)
            EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n));
        unsigned char out[16];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, out, &length);
        EVP_MD_CTX_free(context);
        close(fd);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_OpenSSL_MD5_File)->Unit(benchmark::kMillisecond);

} // namespace
