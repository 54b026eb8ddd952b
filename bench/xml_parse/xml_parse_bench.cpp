// Our XML reader against pugixml on the same generated update-information
// file (20,000 modules, CP932 text), in the same run. Prints the ratio of the
// parse times at the end (pugixml / ours: above 1 means ours is faster), of
// the fastest of the (by default five, interleaved) runs of each.
//
//   Parse:   bytes in memory -> tree (both copy the input once).
//   Modules: parse plus reading every module into a CUpdateInfoElement, the
//            work the update-information manager does per file.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "bench/support/repeated_ratio.h"
#include "bench/support/update_info_generator.h"
#include "common/updateinfo/tvs_xml.h"
#include "common/updateinfo/update_info_element.h"
#include "common/updateinfo/url_type_map.h"

namespace {

const std::string& Input() {
  static const std::string input = veska_bench::GenerateUpdateInfoFile(20000);
  return input;
}

void BM_Parse_Tvs(benchmark::State& state) {
  const std::string& input = Input();
  for (auto _ : state) {
    CTvsXmlDocument doc;
    bool ok = doc.LoadFromMemory(input);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(doc.GetRoot()->GetFirstChild());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Parse_Tvs)->Unit(benchmark::kMillisecond);

void BM_Parse_Pugixml(benchmark::State& state) {
  const std::string& input = Input();
  for (auto _ : state) {
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_buffer(input.data(), input.size(), pugi::parse_default,
                                                    pugi::encoding_latin1);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Parse_Pugixml)->Unit(benchmark::kMillisecond);

void BM_Modules_Tvs(benchmark::State& state) {
  const std::string& input = Input();
  CURLTypeMap map{CURLHostSettings::Defaults()};
  std::size_t count = 0;
  for (auto _ : state) {
    CTvsXmlDocument doc;
    doc.LoadFromMemory(input);
    const CTvsXmlNode* root = doc.FindPath(doc.GetRoot(), std::string_view("tavrinOnlineUpdate"));
    // As the manager's reader does: the names looked up once per document.
    const CUpdateInfoModuleAtoms atoms(doc);
    count = 0;
    for (const CTvsXmlNode* n = root ? root->GetFirstChild() : nullptr; n; n = n->GetNextSibling()) {
      if (n->GetName() != atoms.module) continue;
      CUpdateInfoElement e;
      e.ParseFromNode(atoms, n, &map);
      benchmark::DoNotOptimize(e.GetId());
      ++count;
    }
  }
  state.counters["modules"] = static_cast<double>(count);
}
BENCHMARK(BM_Modules_Tvs)->Unit(benchmark::kMillisecond);

// Records the CPU time per benchmark so that main can print ratios.

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = veska_bench::DefaultArguments(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  std::printf("input: %zu bytes, 20000 modules\n", Input().size());
  veska_bench::FastestRunReporter reporter(veska_bench::FastestRunReporter::Clock::kCpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.times.find("BM_Parse_Tvs");
  const auto pugi = reporter.times.find("BM_Parse_Pugixml");
  if (ours != reporter.times.end() && pugi != reporter.times.end() && ours->second > 0) {
    std::printf("ratio pugixml/ours (parse, CPU time): %.2f (%s)\n", pugi->second / ours->second,
                pugi->second >= ours->second ? "ours is as fast or faster" : "ours is slower");
  }
  benchmark::Shutdown();
  return 0;
}
