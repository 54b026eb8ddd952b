// The other PAC engine weighed against libproxy's: libpacparser1 (its own
// SpiderMonkey), loaded the way the resolver loads libproxy, answering the
// same questions: one address per line on stdin, the PAC's answer per line.
//   pacparser_peer PACFILE < addresses
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* h = ::dlopen("libpacparser.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!h) return 3;
  auto init = reinterpret_cast<int (*)()>(::dlsym(h, "pacparser_init"));
  auto parse = reinterpret_cast<int (*)(const char*)>(::dlsym(h, "pacparser_parse_pac_file"));
  auto find = reinterpret_cast<char* (*)(const char*, const char*)>(::dlsym(h, "pacparser_find_proxy"));
  auto cleanup = reinterpret_cast<void (*)()>(::dlsym(h, "pacparser_cleanup"));
  if (!init || !parse || !find || !cleanup || !init() || !parse(argv[1])) return 3;
  for (std::string url; std::getline(std::cin, url);) {
    const std::size_t start = url.find("://");
    const std::string rest = start == std::string::npos ? url : url.substr(start + 3);
    const std::string host = rest.substr(0, rest.find_first_of(":/"));
    const char* answer = find(url.c_str(), host.c_str());
    std::printf("%s\n", answer ? answer : "DIRECT");
  }
  std::fflush(stdout);
  cleanup();
  return 0;
}
