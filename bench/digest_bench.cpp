// MD5 throughput: CXMessageDigest against OpenSSL's MD5 (through EVP, the call a user would make),
// over 64 MiB in memory and over a 64 MiB file. The two sides are interleaved run by run and the speed
// ratio (ours over OpenSSL, above 1 is faster) taken pair by pair; every digest is checked against
// OpenSSL's of the data.
#include "system/CXMessageDigest.h"

#include "bench/BenchSupport.h"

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

const size_t kSize = bench::FullOrQuick<size_t>(64u << 20, 2u << 20);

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

// One file, written once and left in the page cache, so both sides read the same warm bytes. It lives
// in a scratch folder removed at exit, also when a run fails or is interrupted.
const std::string& FilePath()
{
    static const std::string s_path = []() -> std::string {
        const std::string& folder = bench::Scratch("digestbench");
        const CXString& data = Data();
        std::string path = folder + "/data.bin";
        if (folder.empty() || !bench::WriteFile(path, std::string(data.GetCString(), data.GetLength())))
            return {};
        return path;
    }();
    return s_path;
}

// The reference digest of the data, by OpenSSL, that both sides must give.
const CXString& ExpectedRaw()
{
    static const CXString s_raw = [] {
        unsigned char out[16];
        OpenSSLMD5(Data().GetCString(), kSize, out);
        return CXString(reinterpret_cast<const char*>(out), 16);
    }();
    return s_raw;
}

double OursMemory(std::string& error)
{
    auto start = std::chrono::steady_clock::now();
    CXString raw = CXMessageDigest::CreateRawMD5(Data());
    double seconds = bench::Seconds(start);
    if (raw != ExpectedRaw()) {
        error = "our MD5 differs from OpenSSL's";
        return -1;
    }
    return seconds;
}

double OpenSSLMemory(std::string&)
{
    unsigned char out[16];
    auto start = std::chrono::steady_clock::now();
    OpenSSLMD5(Data().GetCString(), Data().GetLength(), out);
    double seconds = bench::Seconds(start);
    benchmark::DoNotOptimize(out);
    return seconds;
}

double OursFile(std::string& error)
{
    auto start = std::chrono::steady_clock::now();
    CXStreamFile file;
    if (!file.Open(FilePath().c_str(), CXStreamFile::OPEN_READ)) {
        error = "open failed";
        return -1;
    }
    CXString raw = CXMessageDigest::CreateRawMD5(&file, kSize);
    file.Close();
    double seconds = bench::Seconds(start);
    if (raw != ExpectedRaw()) {
        error = "our MD5 of the file differs from OpenSSL's of the data";
        return -1;
    }
    return seconds;
}

// The yardstick: read(2) in 64 KiB pieces into OpenSSL's incremental MD5.
double OpenSSLFile(std::string& error)
{
    std::vector<unsigned char> buffer(64 * 1024);
    auto start = std::chrono::steady_clock::now();
    int fd = open(FilePath().c_str(), O_RDONLY);
    if (fd < 0) {
        error = "open failed";
        return -1;
    }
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
    double seconds = bench::Seconds(start);
    if (CXString(reinterpret_cast<const char*>(out), 16) != ExpectedRaw()) {
        error = "OpenSSL's MD5 of the file differs from that of the data";
        return -1;
    }
    return seconds;
}

void BM_MD5_Memory_OursVsOpenSSL(benchmark::State& state)
{
    (void)ExpectedRaw();
    bench::Interleave(state, "MD5 of 64 MiB in memory", bench::Rounds(15), bench::RatioKind::Speed, OursMemory,
                      "OpenSSL EVP MD5", OpenSSLMemory);
    state.SetBytesProcessed(static_cast<int64_t>(kSize));
}
BENCHMARK(BM_MD5_Memory_OursVsOpenSSL)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MD5_File_OursVsOpenSSL(benchmark::State& state)
{
    if (FilePath().empty()) {
        state.SkipWithError("could not write the test file");
        return;
    }
    (void)ExpectedRaw();
    bench::Interleave(state, "MD5 of a 64 MiB file", bench::Rounds(15), bench::RatioKind::Speed, OursFile,
                      "read(2) + OpenSSL EVP MD5", OpenSSLFile);
    state.SetBytesProcessed(static_cast<int64_t>(kSize));
}
BENCHMARK(BM_MD5_File_OursVsOpenSSL)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
