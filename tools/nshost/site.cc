/*
 * Builds the Site nshost serves in three calls that must run in order. LoadSite reads and parses
 * the configuration files and mirrors obj.conf into an ObjectSet. RunInits runs magnus.conf's Init
 * directives, whose load-modules lines can register more functions. BindDirectives then pairs each
 * directive of the default object's run phases with its registered function. kRunPhases links each
 * run phase to the Site vector that receives its bound directives, so listing a phase there both
 * silences its warning and binds it.
 */
#include "site.h"

#include "builtins.h"

namespace nshost {
namespace {

using nsapi_host::Phase;

// The phases a request runs through here, with where their directives go.
struct RunPhaseSlot {
  Phase phase;
  // Pointer to the Site member that collects this phase's bound directives; BindDirectives appends
  // through site->*directives.
  std::vector<BoundDirective> Site::*directives;
};
constexpr RunPhaseSlot kRunPhases[] = {
    {Phase::kAuthTrans, &Site::auth_trans},
    {Phase::kNameTrans, &Site::name_trans},
    {Phase::kService, &Site::service},
};

// Linear search of kRunPhases; LoadSite uses it to warn about default-object directives that will
// never run.
bool IsRunPhase(Phase phase) {
  for (const auto &slot : kRunPhases) {
    if (slot.phase == phase) return true;
  }
  return false;
}

// Returns the file's text, or nullopt with *error set to "cannot read <name>".
std::optional<std::string> Read(const char *name, std::string *error) {
  auto text = ReadTextFile(name);
  if (!text) *error = std::string("cannot read ") + name;
  return text;
}

std::string Where(const Directive &directive) {
  return "obj.conf:" + std::to_string(directive.line) + ": ";
}

}  // namespace

std::unique_ptr<Site> LoadSite(std::string *error, std::vector<std::string> *warnings) {
  // Built on the heap and handed out as such so its address stays fixed, since RegisterBuiltins
  // below receives pointers to its members.
  auto owned = std::make_unique<Site>();
  Site &site = *owned;
  const auto magnus_text = Read("magnus.conf", error);
  if (!magnus_text) return nullptr;
  auto magnus = ParseMagnusConf(*magnus_text, error);
  if (!magnus) return nullptr;
  site.magnus = std::move(*magnus);

  const auto obj_text = Read("obj.conf", error);
  if (!obj_text) return nullptr;
  auto objects = ParseObjConf(*obj_text, error);
  if (!objects) return nullptr;
  site.objects = std::move(*objects);

  // Every object goes in, run or not, in obj.conf order; BindDirectives later uses an object's
  // position in site.objects as its index here.
  site.objset = std::make_shared<nsapi_host::ObjectSet>();
  for (const ServerObject &object : site.objects) {
    const int index = site.objset->add_object({{"name", object.name}});
    for (const Directive &directive : object.directives) {
      // A keyword that names no phase stops the load at the first bad line; nothing partial is
      // returned.
      const auto phase = nsapi_host::phase_named(directive.keyword);
      if (!phase) {
        *error = Where(directive) + "unknown directive " + directive.keyword;
        return nullptr;
      }
      if (!site.objset->add_directive(index, {*phase, directive.params})) {
        *error = Where(directive) + "out of memory";
        return nullptr;
      }
      // A non-default object yields one warning per directive it holds, so three lines give three
      // warnings.
      if (object.name != "default") {
        warnings->push_back(Where(directive) + "only the default object runs; object " +
                            object.name + " is not used");
      } else if (!IsRunPhase(*phase)) {
        warnings->push_back(Where(directive) + directive.keyword +
                            " is not run (nshost runs AuthTrans, NameTrans, Service)");
      }
    }
  }

  // mime.types is optional: without it site.mime keeps its default-constructed value.
  if (const auto mime_text = ReadTextFile("mime.types")) {
    site.mime = ContentTypes::Parse(*mime_text);
  } else {
    warnings->push_back("no mime.types: files are sent as application/octet-stream");
  }
  // Comes after mime is final because the builtins are given its address.
  RegisterBuiltins(&site.functions, &site.mime);
  return owned;
}

bool RunInits(Site *site, std::string *error) {
  for (const Directive &init : site->magnus.inits) {
    // Each Init directive must carry fn: the result of find is dereferenced without a null check.
    const std::string &fn = *init.find("fn");
    const std::string where = "magnus.conf:" + std::to_string(init.line) + ": ";
    if (fn == "load-modules") {
      const std::string *shlib = init.find("shlib");
      const std::string *funcs = init.find("funcs");
      if (shlib == nullptr || funcs == nullptr) {
        *error = where + "load-modules needs shlib and funcs";
        return false;
      }
      // LoadModules sets *error itself; only the magnus.conf location is prefixed.
      if (!LoadModules(*shlib, *funcs, &site->functions, error)) {
        *error = where + *error;
        return false;
      }
      continue;
    }
    // Any other fn must already be registered, by RegisterBuiltins or an earlier load-modules
    // line, so line order in magnus.conf matters.
    const NsapiFn function = site->functions.Find(fn);
    if (function == nullptr) {
      *error = where + "unknown function " + fn;
      return false;
    }
    // The function may keep the block (the plug-in hands it to its start-up
    // thread), so it lives as long as the site. As a real server does, the
    // host adds its version for the call. LateInit="yes" asks a forking
    // server to run the function in each worker; nshost does not fork, so
    // it runs here either way.
    nsapi_host::PblockPtr pb(nsapi_host::pblock_create(7));
    if (!pb || !nsapi_host::pblock_insert_all(pb.get(), init.params) ||
        !nsapi_host::pblock_insert_all(pb.get(),
                                       {{"server-version", __nsapi30_table->f_system_version()}})) {
      *error = where + "out of memory";
      return false;
    }
    // Called with no Session or Request; only REQ_ABORTED counts as failure, and any other result
    // moves on to the next Init.
    const int result = function(pb.get(), nullptr, nullptr);
    if (result == REQ_ABORTED) {
      const char *why = __nsapi30_table->f_pblock_findval("error", pb.get());
      *error = why != nullptr ? std::string(why) : where + fn + " failed";
      // Kept even on failure, since the function may already hold the block.
      site->init_blocks.push_back(std::move(pb));
      return false;
    }
    site->init_blocks.push_back(std::move(pb));
  }
  return true;
}

bool BindDirectives(Site *site, std::string *error) {
  const nsapi_dispatch_t &host = *__nsapi30_table;
  // Uses position i as the objset index, which matches because LoadSite added objects in this same
  // order; every object named default is bound, not just the first.
  for (std::size_t i = 0; i < site->objects.size(); ++i) {
    if (site->objects[i].name != "default") continue;
    const httpd_object *object = host.f_objset_get_object(site->objset->get(), static_cast<int>(i));
    for (const auto &[phase, directives] : kRunPhases) {
      // The directives as written, for messages: the table keeps their order.
      std::vector<const Directive *> written;
      for (const Directive &directive : site->objects[i].directives) {
        if (nsapi_host::phase_named(directive.keyword) == phase) written.push_back(&directive);
      }
      const dtable *table = host.f_object_get_directive_table(object, static_cast<int>(phase));
      const int count = host.f_directive_table_get_num_directives(table);
      for (int d = 0; d < count && d < static_cast<int>(written.size()); ++d) {
        // The host's own block, handed to the directive's function as NSAPI does.
        auto *pb = const_cast<pblock *>(
            host.f_directive_get_pblock(host.f_directive_table_get_directive(table, d)));
        const NsapiFn function = site->functions.Find(*written[d]->find("fn"));
        if (function == nullptr) {
          *error = Where(*written[d]) + "unknown function " + *written[d]->find("fn");
          return false;
        }
        (site->*directives).push_back({function, pb});
      }
    }
  }
  return true;
}

}  // namespace nshost
