// gen_grants: turns the capability set in capabilities/ into C++ constants.
//
//   gen_grants <commands.json> <output.cpp> <capability.json>...
//
// commands.json names the program's own page commands; each gets an "allow-"
// and a "deny-" permission ("_" written "-"). Every capability file grants a
// list of those permissions to window (and web-view) label patterns, on local
// pages and/or on remote URL patterns. Anything unknown or malformed stops the
// build with a message: a capability set that cannot be resolved must never
// turn into a program that quietly grants less or more.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct Grant {
  bool local = false;
  std::string url;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct Permission {
  std::string name;
  std::string command;
  bool allow = true;
};

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot open " + path);
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    die(path + ": " + e.what());
  }
}

std::vector<std::string> string_list(const json& parent, const char* key, const std::string& where,
                                     bool required) {
  std::vector<std::string> out;
  auto it = parent.find(key);
  if (it == parent.end()) {
    if (required) die(where + ": missing \"" + key + "\"");
    return out;
  }
  if (!it->is_array()) die(where + ": \"" + key + "\" must be a list of strings");
  for (const auto& v : *it) {
    if (!v.is_string() || v.get<std::string>().empty()) {
      die(where + ": \"" + key + "\" must hold non-empty strings");
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string permission_suffix(const std::string& command) {
  std::string s = command;
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

// A C++ string literal; anything outside printable ASCII goes as an octal
// escape so the output never depends on the source encoding.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string identifier_for(const std::string& command) {
  std::string s;
  for (unsigned char c : command) s.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
  return s;
}

void emit_table(std::ostringstream& out, const char* name,
                const std::map<std::string, std::vector<Grant>>& table,
                std::map<std::vector<std::string>, std::string>& label_lists) {
  int n = 0;
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [command, grants] : table) {
    std::string array = std::string(name) + "_" + std::to_string(n++) + "_" + identifier_for(command);
    out << "constexpr GrantDef " << array << "[] = {\n";
    for (const auto& g : grants) {
      auto span_of = [&](const std::vector<std::string>& labels) -> std::string {
        if (labels.empty()) return "{}";
        return label_lists.at(labels);
      };
      out << "    {" << (g.local ? "true" : "false") << ", " << literal(g.url) << ", "
          << span_of(g.windows) << ", " << span_of(g.webviews) << "},\n";
    }
    out << "};\n";
    rows.emplace_back(command, array);
  }
  if (rows.empty()) {
    out << "constexpr std::span<const CommandGrantsDef> " << name << "{};\n\n";
    return;
  }
  out << "constexpr CommandGrantsDef " << name << "[] = {\n";
  for (const auto& [command, array] : rows) {
    out << "    {" << literal(command) << ", " << array << "},\n";
  }
  out << "};\n\n";
}

int run(int argc, char** argv) {
  if (argc < 4) die("usage: gen_grants <commands.json> <output.cpp> <capability.json>...");

  // The program's own permissions: every allow first, then every deny.
  const json commands_doc = read_json(argv[1]);
  const auto commands = string_list(commands_doc, "commands", argv[1], true);
  std::set<std::string> seen;
  std::vector<Permission> permissions;
  for (const auto& c : commands) {
    if (!seen.insert(c).second) die(std::string(argv[1]) + ": command listed twice: " + c);
    permissions.push_back({"allow-" + permission_suffix(c), c, true});
  }
  for (const auto& c : commands) permissions.push_back({"deny-" + permission_suffix(c), c, false});
  std::map<std::string, const Permission*> by_name;
  for (const auto& p : permissions) {
    if (!by_name.emplace(p.name, &p).second) die("two commands map to permission " + p.name);
  }

  std::map<std::string, std::vector<Grant>> allowed, denied;
  std::set<std::string> identifiers;
  for (int i = 3; i < argc; ++i) {
    const std::string path = argv[i];
    const json cap = read_json(path);
    if (!cap.is_object()) die(path + ": a capability is a JSON object");
    static const std::set<std::string> known = {"identifier", "description", "windows", "webviews",
                                                "local", "remote", "permissions"};
    for (const auto& item : cap.items()) {
      if (!known.count(item.key())) die(path + ": unknown key \"" + item.key() + "\"");
    }
    auto id = cap.find("identifier");
    if (id == cap.end() || !id->is_string() || id->get<std::string>().empty()) {
      die(path + ": missing \"identifier\"");
    }
    if (!identifiers.insert(id->get<std::string>()).second) die(path + ": identifier used twice");

    const auto windows = string_list(cap, "windows", path, false);
    const auto webviews = string_list(cap, "webviews", path, false);
    if (windows.empty() && webviews.empty()) die(path + ": grants to no window and no web view");

    std::vector<Grant> contexts;
    if (auto local = cap.find("local"); local != cap.end()) {
      if (!local->is_boolean()) die(path + ": \"local\" must be true or false");
      if (local->get<bool>()) contexts.push_back({true, "", windows, webviews});
    }
    if (auto remote = cap.find("remote"); remote != cap.end()) {
      if (!remote->is_object()) die(path + ": \"remote\" must be an object with \"urls\"");
      for (const auto& u : string_list(*remote, "urls", path + " remote", true)) {
        contexts.push_back({false, u, windows, webviews});
      }
    }
    if (contexts.empty()) die(path + ": grants to no page");

    for (const auto& name : string_list(cap, "permissions", path, true)) {
      auto p = by_name.find(name);
      if (p == by_name.end()) die(path + ": unknown permission " + name);
      auto& table = p->second->allow ? allowed : denied;
      auto& grants = table[p->second->command];
      grants.insert(grants.end(), contexts.begin(), contexts.end());
    }
  }

  std::ostringstream out;
  out << "// Generated by gen_grants from capabilities/. Do not edit.\n"
         "#include \"lib/generated_grants.h\"\n\n"
         "namespace zelk::generated {\nnamespace {\n\n";

  // Label lists, one array per distinct list.
  std::map<std::vector<std::string>, std::string> label_lists;
  auto add_list = [&](const std::vector<std::string>& labels) {
    if (labels.empty() || label_lists.count(labels)) return;
    std::string name = "labels_" + std::to_string(label_lists.size());
    label_lists.emplace(labels, name);
    out << "constexpr std::string_view " << name << "[] = {";
    for (size_t k = 0; k < labels.size(); ++k) out << (k ? ", " : "") << literal(labels[k]);
    out << "};\n";
  };
  for (const auto* table : {&allowed, &denied}) {
    for (const auto& [command, grants] : *table) {
      for (const auto& g : grants) {
        add_list(g.windows);
        add_list(g.webviews);
      }
    }
  }
  out << "\n";

  out << "constexpr PermissionDef app_permissions[] = {\n";
  for (const auto& p : permissions) {
    out << "    {" << literal(p.name) << ", " << literal(p.command) << ", "
        << (p.allow ? "true" : "false") << "},\n";
  }
  out << "};\n\n";

  emit_table(out, "allowed", allowed, label_lists);
  emit_table(out, "denied", denied, label_lists);

  out << "}  // namespace\n\n"
         "const CapabilityData& capability_data() {\n"
         "  static constexpr CapabilityData data{app_permissions, allowed, denied};\n"
         "  return data;\n"
         "}\n\n"
         "}  // namespace zelk::generated\n";

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) die(std::string("cannot write ") + argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_grants: %s\n", e.what());
    return 1;
  }
}
