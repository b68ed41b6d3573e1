/*
 * Builds a scene from the token stream of a SceneInput. read_world drives read_object_list, which
 * offers each token first to the settings statements, then to the keywords that open and close
 * lists, and last to the object statements. Settings land in the shared ReadState, where later
 * statements see them; objects are linked through their next pointers. Failures travel as
 * FatalError exceptions, to which read_world adds the line and last word. Apart from this,
 * machine_memory_limit works out the tightest memory bound on the process.
 */
#include "scene/scene_reader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/error_codes.h"
#include "base/numeric.h"
#include "scene/error_codes.h"
#include "scene/instance.h"
#include "scene/parameter_block.h"
#include "scene/primitive_reader.h"

namespace vantrel {

namespace {

// 2^31, the first value past int32_t. It is a double because a float cannot hold 2147483647
// exactly.
constexpr double kIntLimit = 2147483648.0;

// Puts the nesting back to where it was when a read of lists ends, also by a failure.
class DepthRestore {
  public:
    explicit DepthRestore(ReadState& state) : state_(state), depth_(state.depth) {}
    ~DepthRestore() { state_.depth = depth_; }
    DepthRestore(const DepthRestore&) = delete;
    DepthRestore& operator=(const DepthRestore&) = delete;

  private:
    ReadState& state_;
    // Needed because an exception skips the decrement that read_object_list does for each list it
    // closes.
    const int depth_;
};

// A list being read: whose it is, and what it holds so far.
struct OpenList {
    enum class Owner { kCaller, kGroup, kInstances };
    Owner owner = Owner::kCaller;
    SceneObject* group = nullptr;  // kGroup: the group box the list is the children of
    // Groups opened in this list carry the attributes in force when the list began.
    ColorInfo group_color_info;
    // Null until this list meets a NAME. Each list has its own, so after a nested group closes the
    // outer name applies again.
    const char* pending_name = nullptr;
    SceneObject* first = nullptr;
};

// The sign is tested before the conversion, so -1 fails as a negative parameter. A value equal to
// kMaxResolution is accepted.
int32_t read_resolution(SceneInput& input) {
    const int32_t value = to_int(require_nonnegative(input.read_number()));
    if (value > kMaxResolution) fatal_error(kIllegalParameter, kResolutionTooLargeCode);
    return value;
}

// FIRST_SCAN and LAST_SCAN: the value is checked and then dropped.
void read_obsolete_scan(ReadState& state, const Token& keyword) {
    // Built before the number is read, since that read would move last_token_place from the
    // keyword to the number.
    const Warning obsolete{1, std::string(keyword.view()), state.input.input_line(),
                           state.input.last_token_place()};
    warning(state.console, obsolete, state.warnings);
    const float value = require_nonnegative(state.input.read_number());
    // The negated comparison would also refuse NaN. An input of 2147483647 narrows to the float
    // 2147483648 and fails; the largest float that passes is 2147483520.
    if (!(double(value) < kIntLimit)) fatal_error(kIllegalParameter, kScanTooLargeCode);
}

// Links at the head, so no tail pointer is needed and the order is reversed: reading A, B, C
// leaves C, B, A.
void prepend(SceneObject*& first, SceneObject* object) {
    object->next = first;
    first = object;
}

// The largest value, so that std::min drops it as soon as a real limit turns up.
constexpr uint64_t kNoLimit = UINT64_MAX;

// The number a cgroup file holds; "max", a missing file or anything else means no limit.
uint64_t read_limit_file(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text)) return kNoLimit;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole word must be a number that fits 64 bits; "12x" stops before the end and counts as
    // no limit.
    if (error != std::errc() || end != text.data() + text.size()) return kNoLimit;
    return value;
}

uint64_t cgroup_memory_limit() {
    uint64_t limit = kNoLimit;
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    // Lines are "id:controllers:path"; v2 has the one line "0::path".
    while (std::getline(groups, line)) {
        const size_t first = line.find(':');
        // A line without a first colon passes npos on, so one test below covers both missing
        // colons.
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // For "0::/user/a" the colons are at 1 and 2, controllers is empty and path is "/user/a",
        // whose leading slash joins the mount directory to it.
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // Controllers must be empty as well as the id 0, which tells the v2 line from v1
            // lines.
            limit = std::min(limit, read_limit_file("/sys/fs/cgroup" + path + "/memory.max"));
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            // The commas added at both ends make the search match a whole name: "cpu,memory"
            // becomes ",cpu,memory,", while a longer name that contains "memory" does not match.
            limit = std::min(
                limit, read_limit_file("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"));
        }
    }
    // Inside a container the process's own group is often mounted as the root.
    return std::min(limit, read_limit_file("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
}

}  // namespace

// Takes the smallest of the cgroup limit, the physical memory and the address space limit. A
// source that gives no answer is left out; with none at all the result is UINT64_MAX.
uint64_t machine_memory_limit() {
    uint64_t limit = cgroup_memory_limit();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf reports failure as -1, which would turn into a huge count if it were converted
    // unchecked.
    if (pages > 0 && page_size > 0) {
        const auto count = static_cast<uint64_t>(pages);
        const auto size = static_cast<uint64_t>(page_size);
        // Dividing first detects a product that would wrap, which then counts as no limit. With
        // 4194304 pages of 4096 bytes the product is 17179869184, or 16 GiB.
        limit = std::min(limit, count > kNoLimit / size ? kNoLimit : count * size);
    }
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
        limit = std::min<uint64_t>(limit, address_space.rlim_cur);
    }
    return limit;
}

// The token arrives in upper case and at most 63 characters long, so names are stored that way. At
// the end of the input the name is empty.
const char* read_name(ReadState& state) {
    Token token;
    state.input.read_token(token);
    return state.scene.store_name(token.view());
}

void read_world(ReadState& state) {
    // The counter goes up only when a newline is consumed, so the first line needs its number set
    // beforehand.
    state.input.set_input_line(1);
    try {
        try {
            SceneObject* world = read_object_list(state);
            if (!world) fatal_error(kIllegalObjectType, kEmptyWorldCode);
            state.scene.world = world;
        } catch (const std::bad_alloc&) {
            // Thrown from the inner handler so that the outer one catches it; handlers of the same
            // try block would not. Running out of memory thus gets a line and a word like other
            // failures.
            fatal_error(kMallocFailure, kOutOfMemoryCode);
        }
    } catch (FatalError& error) {
        // -1 marks an error raised without a line; one that already has a line keeps it.
        if (error.input_line == -1) error.input_line = state.input.input_line();
        const SceneInput& input = state.input;
        const WordPlace& word = input.last_token_place();
        if (word.line > 0) {
            error.word = word;
            // A detail set where the error arose, such as the reason a stream could not be read,
            // is kept.
            if (error.detail.empty()) {
                error.detail = "the last word read was \"" +
                               std::string(input.last_token().view()) + "\", on line " +
                               std::to_string(word.line);
            }
        }
        // Passes on the same exception object, with the fields filled in above, because it was
        // caught by reference.
        throw;
    }
    state.input.set_input_line(-1);
}

SceneObject* read_object_list(ReadState& state) {
    const DepthRestore restore(state);
    // The lists being read, innermost last. They are kept here rather than in frames of a
    // recursive call, so that reading takes the same stack however deep the groups nest.
    std::vector<OpenList> open;
    auto begin_list = [&](OpenList::Owner owner, SceneObject* group) {
        // The first list of a call skips this test. state.depth counts on from the value it had
        // when the call began, so the limit is on the total nesting and not on this call's share.
        if (!open.empty() && state.depth >= kMaxListDepth) {
            fatal_error(kIllegalParameter, kTooDeepCode);
        }
        // Copies the attributes in force now. A DEFAULT read later in this list leaves its groups
        // unchanged, but a list begun after it starts with the new values.
        open.push_back({owner, group, state.default_color_info});
        ++state.depth;
    };
    begin_list(OpenList::Owner::kCaller, nullptr);
    SceneInput& input = state.input;
    Token token;
    for (;;) {
        // Fetched anew on each pass, because begin_list may reallocate the vector and leave the
        // reference dangling. No branch may use list after calling begin_list.
        OpenList& list = open.back();
        // Once the input has ended, each pass closes one list, innermost first, until the caller's
        // list is returned. Groups still open are therefore completed without their closing
        // keyword.
        bool closed = input.at_end_of_input();
        if (!closed) {
            input.read_token(token);
            if (read_setting_statement(state, token)) continue;
            if (token == "BEGIN_INSTANCES") {
                begin_list(OpenList::Owner::kInstances, nullptr);
            } else if (token == "END_INSTANCES") {
                // Settings statements do not fill a list, so a block holding nothing else fails
                // here too.
                if (!list.first) fatal_error(kSyntaxError, kEmptyInstancesCode);
                closed = true;
            } else if (token == "END_BBOX") {
                if (!list.first) fatal_error(kSyntaxError, kEmptyBoxCode);
                closed = true;
            } else if (token == "BEGIN_BBOX") {
                SceneObject* box = state.scene.create_object(KIND_BBOX);
                ++state.stats.group_count;
                box->color_info = state.scene.share_color_info(list.group_color_info);
                box->name = list.pending_name;
                // The box is not yet linked into its parent; that waits until its own list is
                // complete.
                begin_list(OpenList::Owner::kGroup, box);
            } else if (token == "NAME") {
                // Names every later group of this list, not only the next one.
                list.pending_name = read_name(state);
            } else if (SceneObject* object = read_object_statement(state, token)) {
                // The keyword branches above must come first, since read_object_statement knows
                // nothing of them and returns null.
                prepend(list.first, object);
            } else if (!input.at_end_of_input()) {
                // Blanks or a comment at the end of the input give an empty token. That is no
                // unknown statement: the next pass sees the end and closes the list.
                fatal_error(kSyntaxError, kUnknownStatementCode);
            }
        }
        if (!closed) continue;
        // The list is complete: it goes to whoever opened it.
        const OpenList done = open.back();
        open.pop_back();
        --state.depth;
        switch (done.owner) {
            case OpenList::Owner::kCaller:
                // The caller's list is the bottom entry, so nothing is left open here.
                return done.first;
            case OpenList::Owner::kInstances:
                // Instances are kept apart from the list around the block and do not become part
                // of the world through it.
                state.scene.instance_list = done.first;
                break;
            case OpenList::Owner::kGroup:
                done.group->child = done.first;
                // After the pop, back() is the list in which the group was opened. It exists
                // because a group is never the bottom entry.
                prepend(open.back().first, done.group);
                break;
        }
    }
}

bool read_setting_statement(ReadState& state, const Token& keyword) {
    if (keyword == "SKY") {
        read_sky_statement(state);
    } else if (keyword == "FOC_LENGTH") {
        state.settings.focal_length = require_nonnegative(state.input.read_number());
    } else if (keyword == "DEFAULT") {
        read_default_statement(state);
    } else if (keyword == "FILE_NAME") {
        state.settings.output_name = read_name(state);
    } else if (keyword == "LAMP") {
        if (!read_lamp_statement(state)) fatal_error(kProgrammerConfusion, kLampIncompleteCode);
    } else if (keyword == "OBSERVER") {
        read_observer_statement(state);
    } else if (keyword == "PATTERN") {
        read_pattern_statement(state);
    } else if (keyword == "FIRST_SCAN" || keyword == "LAST_SCAN") {
        read_obsolete_scan(state, keyword);
    } else {
        // Nothing has been read at this point, so the caller can still try the keyword as
        // something else.
        return false;
    }
    return true;
}

SceneObject* read_object_statement(ReadState& state, const Token& keyword) {
    // The first entry whose keyword matches reads the rest of the statement.
    for (const PrimitiveStatement& statement : kPrimitiveStatements) {
        if (keyword == statement.keyword) return statement.read(state);
    }
    if (keyword == "INSTANCE_OF") return read_instance(state);
    return nullptr;
}

void read_default_statement(ReadState& state) {
    SceneInput& input = state.input;
    RenderSettings& settings = state.settings;
    // Writes into the shared defaults, so what a block does not name keeps its earlier value. The
    // callback reads the value belonging to its key from the same input and returns false for a
    // key it does not know.
    read_parameter_block(input, &state.default_color_info, kDefaultUnknownKeyCode,
                         [&](const Token& key) {
                             if (key == "NO_SHADOW") {
                                 settings.shadows = false;
                             } else if (key == "NO_LAMP") {
                                 // accepted for old scenes; it never had an effect
                             } else if (key == "THRESHOLD") {
                                 settings.set_threshold(require_nonnegative(input.read_number()));
                             } else if (key == "X_RES") {
                                 settings.x_resolution = read_resolution(input);
                             } else if (key == "Y_RES") {
                                 settings.y_resolution = read_resolution(input);
                             } else if (key == "ASPECT") {
                                 settings.aspect = require_nonnegative(input.read_number());
                             } else {
                                 return false;
                             }
                             return true;
                         });
}

}  // namespace vantrel
