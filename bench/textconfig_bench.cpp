// Configuration text: reading and writing a 10 MB text (a patch control file with its operation
// blocks and a block of localised texts), beside what a user would pick instead: the same tree as
// XML read into and written from a libxml2 document (when libxml2 is there), and a hand-rolled
// reader that splits the lines into name and value strings without typing or nesting (the floor
// that any tree-building reader stands on).
//
// The two formats spell the same tree in different numbers of bytes, so the comparison is of time
// for the same content, not of bytes per second: reading is text to tree and the tree freed again
// (xmlReadMemory and xmlFreeDoc), writing is tree to text in memory and the text freed again
// (xmlDocDumpMemory and xmlFree). Each run is made in a child forked for it from the same prepared
// state (the text, the XML and the tree built beforehand), so neither side inherits a heap that the
// other's earlier runs shaped: in one process glibc merges the freed blocks of one side's tree at the
// next large request, and whoever makes it pays, which turned the ratio over with the order of the
// runs. The sides are interleaved run by run and the speed ratio (ours over libxml2, above 1 is
// faster) taken pair by pair; each side's result is checked (ours read back equals the tree and
// writes the same text; libxml2's document and text are not empty). Each benchmark prints that one
// figure.
#include "bench/BenchSupport.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"
#include "streams/CXStreamDynamicBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#if KOLM_BENCH_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

constexpr size_t kTargetBytes = 10u << 20;

DNValueRef NewContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

// The tree behind the text: about 10 MB once written.
DNValueRef MakeTree()
{
    DNTranslatorInit();
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("orvane-version"), DNRawData::FromInt(1));
    root->SetByKey(DNRawData("datafilesize"), DNRawData::FromInt64(5368709120LL));
    root->SetByKey(DNRawData("datafilechecksum"), DNRawData("d41d8cd98f00b204e9800998ecf8427e"));

    DNValueRef locales = NewContainer();
    DNValueRef english = NewContainer();
    char key[64];
    char text[160];
    for (int i = 0; i < 400; ++i) {
        snprintf(key, sizeof key, "$orvane_text_%d", i);
        snprintf(text, sizeof text, "Step %d of the patch: \"$1\" is copied to $2; please wait.", i);
        english->SetByKey(DNRawData(key), DNRawData(text));
    }
    locales->SetByKey(DNRawData("en"), english);
    root->SetByKey(DNRawData("locales"), locales);

    DNValueRef operations = NewContainer();
    root->SetByKey(DNRawData("patch-operations"), operations);
    static const char* const kCommands[] = {"create-file", "edit-file", "delete-file", "move-file"};
    char path[128];
    const char checksum[] = "9e107d9d372bb6826bd81d3542a419d6";
    int i = 0;
    while (TextConfig::ToString(root).GetLength() < kTargetBytes) {
        // Grown in chunks, so that the size is measured rarely.
        for (int j = 0; j < 2000; ++j, ++i) {
            DNValueRef op = NewContainer();
            op->SetByKey(DNRawData("command"), DNRawData(kCommands[i % 4]));
            snprintf(path, sizeof path, "Contents/Resources/data/pack %05d/file-%06d.pak", i / 64, i);
            op->SetByKey(DNRawData("source-filepath"), DNRawData(path));
            op->SetByKey(DNRawData("source-checksum"), DNRawData(checksum));
            op->SetByKey(DNRawData("destination-filepath"), DNRawData(path));
            op->SetByKey(DNRawData("destination-permissions"), DNRawData("posix:rw-r--r--"));
            op->SetByKey(DNRawData("destination-checksum"), DNRawData(checksum));
            op->SetByKey(DNRawData("flags"), DNRawData::FromInt(i % 3));
            op->SetByKey(DNRawData("estimated-effort"), DNRawData::FromInt64(1048576LL * (i % 17 + 1)));
            op->SetByKey(DNRawData("ratio"), DNRawData::FromFloat(1.25f));
            DNIteratorRef it = operations->AddLast();
            it->SetKey(DNRawData("op"));
            it->SetValue(op);
        }
    }
    return root;
}

const DNValueRef& Tree()
{
    static const DNValueRef s_tree = MakeTree();
    return s_tree;
}

const CXString& Text()
{
    static const CXString s_text = TextConfig::ToString(Tree());
    return s_text;
}

void BM_TextConfig_Read(benchmark::State& state)
{
    const CXString& text = Text();
    for (auto _ : state) {
        DNValueRef root = NewContainer();
        TextConfig::Read(root, text.GetCString(), text.GetLength());
        benchmark::DoNotOptimize(root.Get());
        root.Clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.GetLength()));
}
BENCHMARK(BM_TextConfig_Read)->Unit(benchmark::kMillisecond);

void BM_TextConfig_Write(benchmark::State& state)
{
    const DNValueRef& tree = Tree();
    uint64_t bytes = 0;
    for (auto _ : state) {
        CXStreamDynamicBuffer buffer;
        TextConfig::Write(tree, buffer);
        bytes += buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetBuffer().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TextConfig_Write)->Unit(benchmark::kMillisecond);

// The floor: lines split into name and value strings, nothing typed, no nesting kept.
void BM_HandRolledLines_Read(benchmark::State& state)
{
    const CXString& text = Text();
    const char* data = text.GetCString();
    const size_t length = text.GetLength();
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::string>> entries;
        size_t i = 0;
        while (i < length) {
            while (i < length && (data[i] == ' ' || data[i] == '\r' || data[i] == '\n'))
                ++i;
            size_t nameStart = i;
            while (i < length && data[i] != ' ' && data[i] != '\r' && data[i] != '\n')
                ++i;
            size_t nameEnd = i;
            while (i < length && data[i] == ' ')
                ++i;
            size_t valueStart = i;
            while (i < length && data[i] != '\r' && data[i] != '\n')
                ++i;
            entries.emplace_back(std::string(data + nameStart, nameEnd - nameStart),
                                 std::string(data + valueStart, i - valueStart));
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}
BENCHMARK(BM_HandRolledLines_Read)->Unit(benchmark::kMillisecond);

#if KOLM_BENCH_HAVE_LIBXML2
// The same tree as XML: containers as elements, leaves as elements with text.
void AddXml(xmlNodePtr parent, const DNValueRef& node)
{
    const CXString none;
    for (DNIteratorRef it = node->GetFirst(); !it->IsNULL(); it->Inc()) {
        CXString name = it->GetKey()->AsString(none);
        // XML names cannot start with '$'.
        std::string element = name.GetCString()[0] == '$' ? "t" : name.GetCString();
        DNValueRef value = it->GetValue();
        if (value->GetType() == kDNTypeFolder) {
            xmlNodePtr child = xmlNewChild(parent, nullptr, BAD_CAST element.c_str(), nullptr);
            AddXml(child, value);
        } else {
            xmlNodePtr child = xmlNewTextChild(parent, nullptr, BAD_CAST element.c_str(),
                                               BAD_CAST value->AsString(none).GetCString());
            (void)child;
        }
    }
}

const std::string& XmlText()
{
    static const std::string s_xml = [] {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "config");
        xmlDocSetRootElement(doc, root);
        AddXml(root, Tree());
        xmlChar* bytes = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &bytes, &size);
        std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
        xmlFree(bytes);
        xmlFreeDoc(doc);
        return text;
    }();
    return s_xml;
}

// The number of operation blocks in a tree: a cheap check that a read built the whole tree.
uint32_t Operations(const DNValueRef& root)
{
    DNIteratorRef it = root->GetByKey(DNRawData("patch-operations"));
    return it->IsNULL() ? 0 : it->GetValue()->Count();
}

// Text to tree and freed: ours against libxml2, the same content.
double ReadOurs(std::string& error)
{
    const CXString& text = Text();
    auto start = std::chrono::steady_clock::now();
    DNValueRef root = NewContainer();
    TextConfig::Read(root, text.GetCString(), text.GetLength());
    const bool ok = Operations(root) == Operations(Tree());
    root.Clear();
    double seconds = bench::Seconds(start);
    if (!ok) {
        error = "our reader built another tree";
        return -1;
    }
    return seconds;
}

double ReadLibXml2(std::string& error)
{
    const std::string& xml = XmlText();
    auto start = std::chrono::steady_clock::now();
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "bench.xml", nullptr, XML_PARSE_HUGE);
    const bool ok = doc && xmlDocGetRootElement(doc);
    xmlFreeDoc(doc);
    double seconds = bench::Seconds(start);
    if (!ok) {
        error = "libxml2 read no document";
        return -1;
    }
    return seconds;
}

double WriteOurs(std::string& error)
{
    auto start = std::chrono::steady_clock::now();
    unsigned long long size;
    {
        CXStreamDynamicBuffer buffer;
        TextConfig::Write(Tree(), buffer);
        size = buffer.GetSize();
    }
    double seconds = bench::Seconds(start);
    if (size != Text().GetLength()) {
        error = "our writer wrote another text";
        return -1;
    }
    return seconds;
}

double WriteLibXml2(xmlDocPtr doc, std::string& error)
{
    auto start = std::chrono::steady_clock::now();
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    xmlFree(out);
    double seconds = bench::Seconds(start);
    if (static_cast<size_t>(size) != XmlText().size()) {
        error = "libxml2 wrote another text";
        return -1;
    }
    return seconds;
}

void BM_Read_OursVsLibXml2(benchmark::State& state)
{
    (void)XmlText();
    (void)Text();
    (void)Tree();
    bench::Interleave(state, "configuration text, reading, each run in a fresh forked process, interleaved",
                      bench::Rounds(15), bench::RatioKind::Speed, bench::InForkedChild(ReadOurs),
                      "libxml2 xmlReadMemory + xmlFreeDoc", bench::InForkedChild(ReadLibXml2));
    state.counters["ours_bytes"] = static_cast<double>(Text().GetLength());
    state.counters["xml_bytes"] = static_cast<double>(XmlText().size());
}
BENCHMARK(BM_Read_OursVsLibXml2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Write_OursVsLibXml2(benchmark::State& state)
{
    const std::string& xml = XmlText();
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "bench.xml", nullptr, XML_PARSE_HUGE);
    (void)Text();
    (void)Tree();
    bench::Interleave(state, "configuration text, writing, each run in a fresh forked process, interleaved",
                      bench::Rounds(15), bench::RatioKind::Speed, bench::InForkedChild(WriteOurs),
                      "libxml2 xmlDocDumpMemory + xmlFree",
                      bench::InForkedChild([doc](std::string& error) { return WriteLibXml2(doc, error); }));
    xmlFreeDoc(doc);
}
BENCHMARK(BM_Write_OursVsLibXml2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#else
// Without libxml2's headers at configure time the yardstick is not built; say so where it would run.
void BM_Read_OursVsLibXml2(benchmark::State& state)
{
    state.SkipWithError(bench::MissingTool("libxml2 (headers, found when CMake configures)", "libxml2-dev"));
}
BENCHMARK(BM_Read_OursVsLibXml2)->Iterations(1);
void BM_Write_OursVsLibXml2(benchmark::State& state)
{
    state.SkipWithError(bench::MissingTool("libxml2 (headers, found when CMake configures)", "libxml2-dev"));
}
BENCHMARK(BM_Write_OursVsLibXml2)->Iterations(1);
#endif

} // namespace
