// Configuration text: reading a 10 MB text (a patch control file with its operation blocks and a
// block of localised texts) into a tree and freeing it again, beside what a user would pick instead:
// the same tree as XML read into a libxml2 document and freed (xmlReadMemory and xmlFreeDoc).
//
// The two formats spell the same tree in different numbers of bytes, so the comparison is of time for
// the same content, not of bytes per second. Each run is one freshly executed process of this program
// (--read-child), for either side alike: it loads its text from a file into memory and readies its
// reader's tables outside the clock, then times the read and the freeing of the tree, checks what it
// built and prints the seconds. No side inherits a heap that earlier runs (its own or the other's)
// shaped: within one process glibc merges the freed blocks of one tree at the next large request and
// whoever makes it pays, which turned a ratio taken in one process over with the order of the runs.
// The sides are interleaved run by run and the speed ratio (ours over libxml2, above 1 is faster)
// taken pair by pair. The benchmark prints that one figure.
#include "bench/BenchSupport.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if KOLM_BENCH_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

const size_t kTargetBytes = bench::FullOrQuick<size_t>(10u << 20, 256u << 10);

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

using bench::SelfPath;

// The inputs, written once into the scratch folder for the children to load.
struct Inputs {
    std::string text, xml;
    bool ok = false;
};

const Inputs& GetInputs()
{
    static const Inputs s_inputs = [] {
        Inputs inputs;
        const std::string& scratch = bench::Scratch("textconfigbench");
        if (scratch.empty())
            return inputs;
        inputs.text = scratch + "/config.txt";
        inputs.xml = scratch + "/config.xml";
        const CXString& text = Text();
        inputs.ok = bench::WriteFile(inputs.text, std::string(text.GetCString(), text.GetLength())) &&
                    bench::WriteFile(inputs.xml, XmlText());
        return inputs;
    }();
    return s_inputs;
}

// The child's side (main sends --read-child here): side is "ours" or "libxml2", path its input,
// operations how many operation blocks ours must find. Prints the seconds of the read and the freeing.
int ReadChild(const std::string& side, const std::string& path, unsigned long operations)
{
    std::string bytes;
    if (!bench::ReadFile(path, bytes))
        return 1;
    bool ok = false;
    std::chrono::steady_clock::time_point start;
    double seconds = 0;
    if (side == "ours") {
        DNTranslatorInit();
        start = std::chrono::steady_clock::now();
        DNValueRef root = NewContainer();
        TextConfig::Read(root, bytes.data(), bytes.size());
        ok = Operations(root) == operations;
        root.Clear();
        seconds = bench::Seconds(start);
    } else {
        xmlInitParser();
        start = std::chrono::steady_clock::now();
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "bench.xml", nullptr, XML_PARSE_HUGE);
        ok = doc && xmlDocGetRootElement(doc);
        xmlFreeDoc(doc);
        seconds = bench::Seconds(start);
    }
    if (!ok) {
        fprintf(stderr, "textconfig_bench: the %s reader built another tree\n", side.c_str());
        return 1;
    }
    printf("%.9f\n", seconds);
    return 0;
}

// One read in a freshly executed child; the seconds it measured.
double ReadInChild(bool ours, std::string& error)
{
    const Inputs& inputs = GetInputs();
    bench::ChildRun run = bench::RunOffscreen({SelfPath(), "--read-child", ours ? "ours" : "libxml2",
                                               ours ? inputs.text : inputs.xml, std::to_string(Operations(Tree()))});
    const double seconds = run.succeeded ? atof(run.output.c_str()) : -1;
    if (seconds <= 0)
        error = run.succeeded ? "the child printed no time" : run.error;
    return seconds;
}

void BM_Read_OursVsLibXml2(benchmark::State& state)
{
    if (!GetInputs().ok) {
        state.SkipWithError("could not write the inputs into the scratch folder");
        return;
    }
    bench::Interleave(state, "configuration text, reading, each run a freshly executed process, interleaved",
                      bench::Rounds(15), bench::RatioKind::Speed,
                      [](std::string& error) { return ReadInChild(true, error); }, "libxml2 xmlReadMemory + xmlFreeDoc",
                      [](std::string& error) { return ReadInChild(false, error); });
    state.counters["ours_bytes"] = static_cast<double>(Text().GetLength());
    state.counters["xml_bytes"] = static_cast<double>(XmlText().size());
}
BENCHMARK(BM_Read_OursVsLibXml2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#else
// Without libxml2's headers at configure time the yardstick is not built; say so where it would run.
void BM_Read_OursVsLibXml2(benchmark::State& state)
{
    state.SkipWithError(bench::MissingTool("libxml2 (headers, found when CMake configures)", "libxml2-dev"));
}
BENCHMARK(BM_Read_OursVsLibXml2)->Iterations(1);
#endif

} // namespace

int main(int argc, char** argv)
{
#if KOLM_BENCH_HAVE_LIBXML2
    if (argc == 5 && strcmp(argv[1], "--read-child") == 0)
        return ReadChild(argv[2], argv[3], strtoul(argv[4], nullptr, 10));
#endif
    return bench::RunBenchmarks(argc, argv);
}
