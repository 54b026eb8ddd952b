// Builds an update-information manager from a 20,000-module update-information
// file (parse, product names, duplicates) and writes DistributionInfo.tbl,
// side by side with a reference made of pugixml and stdio doing the same
// reading and writing without the manager. Prints the ratio of the fastest
// of the (by default five, interleaved) runs of each.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <unistd.h>

#include "bench/support/repeated_ratio.h"
#include "bench/support/update_info_generator.h"
#include "common/updateinfo/url_type_map.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "manager/updateinfo/update_info_manager.h"

namespace fs = std::filesystem;

namespace {

constexpr int kModules = 20000;

// Owns the temporary folder that the benchmarks share: the generated input file, the cache folder
// the tables are written to, and the input bytes kept in memory for their size.
struct Fixture {
  Fixture() {
    // mkdtemp fills in the X characters in place, so it needs a modifiable string; root takes its
    // own copy of the finished path.
    std::string tmpl = (fs::temp_directory_path() / "veska-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("VESKA_ROOT", root.c_str(), 1);  // hermetic: no registry or folders of the user
    input = root / "nr_bench.tbl";
    cache = root / "LocalCache";
    fs::create_directories(cache);
    bytes = veska_bench::GenerateUpdateInfoFile(kModules);
    veska_bench::WriteGeneratedFile(input.string(), bytes);
  }
  ~Fixture() {
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // would end the program if it left a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, input, cache;
  std::string bytes;
};

// The application and key the parsed modules belong to.
struct Owner {
  Owner() {
    app.SetName(L"Bench");
    app.SetId(L"B1");
    key.SetKey(L"bench");
    key.SetCaptionName(L"Bench");
  }
  CUpdateInfoKeyTableAppElement app;
  CUpdateInfoKeyTableKeyElement key;
};

// Built on the first call and destroyed at normal exit, which removes the folder. main calls it to
// print the input size, so the file is generated before a benchmark starts.
Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

void BM_Manager_BuildAndWriteTable(benchmark::State& state) {
  Fixture& data = Data();
  const CURLTypeMap urls(CURLHostSettings::Defaults());
  // The parser receives the addresses of urls and of the two elements in here. They are declared
  // before the manager, so they are destroyed after it.
  Owner owner;
  CUpdateInfoManager manager;
  for (auto _ : state) {
    // One manager serves all iterations, so it is emptied before the file is parsed again; the
    // clearing is part of the measured time. After the last iteration it still holds its modules,
    // which the counter below reports.
    manager.Clear();
    // SkipWithError marks the run as failed but does not leave the function, so the rest of this
    // iteration still executes.
    if (manager.ParseUpdateInfoFile(data.input.wstring().c_str(), &owner.app, &owner.key, &urls) != 0) state.SkipWithError("parse");
    manager.ConsolidateProductNames();
    manager.RemoveDuplicates();
    if (manager.OutputDistributionInfoFileTo(data.cache.wstring()) != 0) state.SkipWithError("write");
  }
  state.counters["modules"] = static_cast<double>(manager.GetCount());
}
BENCHMARK(BM_Manager_BuildAndWriteTable)->Unit(benchmark::kMillisecond);

// The parts: reading the file into the manager, and writing the table.
void BM_Manager_ParseOnly(benchmark::State& state) {
  Fixture& data = Data();
  const CURLTypeMap urls(CURLHostSettings::Defaults());
  Owner owner;
  CUpdateInfoManager manager;
  for (auto _ : state) {
    manager.Clear();
    manager.ParseUpdateInfoFile(data.input.wstring().c_str(), &owner.app, &owner.key, &urls);
  }
}
BENCHMARK(BM_Manager_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_Manager_WriteTableOnly(benchmark::State& state) {
  Fixture& data = Data();
  const CURLTypeMap urls(CURLHostSettings::Defaults());
  Owner owner;
  CUpdateInfoManager manager;
  // Parsed once outside the timed loop, so the loop measures writing alone. Product names are not
  // consolidated and duplicates not removed here, unlike in the full benchmark.
  manager.ParseUpdateInfoFile(data.input.wstring().c_str(), &owner.app, &owner.key, &urls);
  for (auto _ : state) {
    if (manager.OutputDistributionInfoFileTo(data.cache.wstring()) != 0) state.SkipWithError("write");
  }
}
BENCHMARK(BM_Manager_WriteTableOnly)->Unit(benchmark::kMillisecond);

// The same work with a general XML library and stdio: load the file, read
// the fields the table needs, sort, write the table bytes to a temp file and
// rename it into place (no code-page conversion, no product names).
void BM_Reference_PugixmlStdio(benchmark::State& state) {
  Fixture& data = Data();
  struct Target {
    std::string type, folder, name, version, timestamp;
  };
  struct Module {
    std::string type, id, name, time;
    std::vector<Target> targets;
  };
  std::size_t count = 0;
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(data.input.c_str())) state.SkipWithError("parse");
    std::vector<Module> modules;
    modules.reserve(kModules);
    for (pugi::xml_node m : doc.child("tavrinOnlineUpdate").children("NorrelModule")) {
      // Values are copied into std::string, because pugixml returns pointers into the document. An
      // absent element or attribute gives an empty string, not a null pointer.
      Module module;
      module.type = m.attribute("type").value();
      module.id = m.child("id").text().get();
      module.name = m.child("name").text().get();
      module.time = m.child("lastWriteTime").text().get();
      for (pugi::xml_node t : m.children("target")) {
        // The generator writes no timestamp attribute, so that field is empty here. It gives every
        // eighth module two targets and the others one: 20,000 modules make 22,500 targets.
        module.targets.push_back({t.attribute("type").value(), t.attribute("folder").value(),
                                  t.attribute("name").value(), t.attribute("version").value(),
                                  t.attribute("timestamp").value()});
      }
      modules.push_back(std::move(module));
    }
    // Times are compared as text, without being parsed as dates; modules with equal times keep
    // their order from the file.
    std::stable_sort(modules.begin(), modules.end(), [](const Module& a, const Module& b) { return a.time < b.time; });
    const fs::path temp = data.cache / "REF.TMP";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    std::fputs("<tavrinOnlineUpdate>\r\n", f);
    for (const Module& m : modules) {
      // The key is the fixed text bench, the same that Owner sets for the manager's side.
      std::fprintf(f, "\t<NorrelModule type=\"%s\">\r\n\t\t<id>%s</id>\r\n\t\t<updateInfoKey>bench</updateInfoKey>\r\n"
                      "\t\t<name>%s</name>\r\n\t\t<lastWriteTime>%s</lastWriteTime>\r\n",
                   m.type.c_str(), m.id.c_str(), m.name.c_str(), m.time.c_str());
      for (const Target& t : m.targets) {
        std::fprintf(f, "\t\t<target type=\"%s\" folder=\"%s\" name=\"%s\" %s %s ></target>\r\n", t.type.c_str(),
                     t.folder.c_str(), t.name.c_str(), t.version.c_str(), t.timestamp.c_str());
      }
      std::fputs("\t</NorrelModule>\r\n", f);
    }
    std::fputs("</tavrinOnlineUpdate>\r\n", f);
    // Closing writes out the buffered rest, so it has to come before the rename, or the file could
    // appear under its final name incomplete.
    std::fclose(f);
    // Source and target are in the same folder, so this is a plain rename that replaces the table
    // of the previous iteration without copying.
    fs::rename(temp, data.cache / "REF.tbl");
    count = modules.size();
  }
  state.counters["modules"] = static_cast<double>(count);
}
BENCHMARK(BM_Reference_PugixmlStdio)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = veska_bench::DefaultArguments(argc, argv);
  // The vector ends with a null pointer that is not an argument. Without any flags it holds the
  // program name, the two defaults and the null, so the count is 4 - 1 = 3.
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  std::printf("input: %zu bytes, %d modules\n", Data().bytes.size(), kModules);
  veska_bench::FastestRunReporter reporter(veska_bench::FastestRunReporter::Clock::kReal);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.times.find("BM_Manager_BuildAndWriteTable");
  const auto reference = reporter.times.find("BM_Reference_PugixmlStdio");
  // Either entry is missing when a filter left its benchmark out, and no ratio is printed then.
  // The times are in the unit given at registration, so both benchmarks must stay in milliseconds
  // for the text to hold. A reference of 120 ms against 60 ms gives 2.00.
  if (ours != reporter.times.end() && reference != reporter.times.end() && ours->second > 0) {
    std::printf("manager build + table: %.1f ms (target < 100 ms)\n", ours->second);
    std::printf("ratio reference/ours: %.2f (%s)\n", reference->second / ours->second,
                reference->second >= ours->second ? "ours is as fast or faster" : "ours is slower");
  }
  benchmark::Shutdown();
  return 0;
}
