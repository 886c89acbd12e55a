// Build tool: writes a C++ source that defines one byte array with the contents of a file.
// Usage: velmora_embed <input> <output.cpp> <namespace::symbol>
// The symbol is declared as `extern const std::span<const unsigned char> symbol;`.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: velmora_embed <input> <output.cpp> <namespace::symbol>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "velmora_embed: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});

  std::string qualified = argv[3];
  auto split = qualified.rfind("::");
  std::string ns = split == std::string::npos ? "" : qualified.substr(0, split);
  std::string name = split == std::string::npos ? qualified : qualified.substr(split + 2);

  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated from " << argv[1] << " by velmora_embed; do not edit.\n"
      << "#include <span>\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "namespace {\nalignas(16) const unsigned char " << name << "_bytes[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", bytes[i]);
    out << buf;
  }
  // A trailing zero keeps the array non-empty; it is not part of the span.
  out << "\n    0x00};\n}  // namespace\n\n"
      << "extern const std::span<const unsigned char> " << name << ";\n"
      << "const std::span<const unsigned char> " << name << "(" << name << "_bytes, "
      << bytes.size() << ");\n";
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
  return out ? 0 : 1;
}
