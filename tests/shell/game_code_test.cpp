/*
 * Checks the path from a guest address to the code that runs for it. The first tests validate and
 * search function tables built in memory; the TitleCode tests load a real library and call into it
 * through X86Context::callGuest, on a guest stack made for each test. Targets may be title
 * functions, continuations, host callbacks or kernel exports, each with its own address range or
 * table. The installed tables are shared by the whole process, so a test that replaces them puts
 * the old ones back. Calls that cannot go on run in a child process, because they end it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/call_guest.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/game_code.h"
#include "tests/fixtures/title/hooks.h"
#include "tests/shell/temp_folder.h"

namespace {

// Does nothing, as the table tests only compare addresses and pointers and never run it.
X86Func fakeFunction = [](X86Context&, uint8_t*) {};

TEST(GameCodeTables, ValidationRefusesUnsortedUnendedAndEmptyEntries) {
    const X86FuncMapping good[] = {{0x100, fakeFunction}, {0x200, fakeFunction}, {0, nullptr}};
    const X86FuncMapping unsorted[] = {{0x200, fakeFunction}, {0x100, fakeFunction}, {0, nullptr}};
    const X86FuncMapping twice[] = {{0x100, fakeFunction}, {0x100, fakeFunction}, {0, nullptr}};
    const X86FuncMapping no_function[] = {{0x100, fakeFunction}, {0x200, nullptr}, {0, nullptr}};
    const X86FuncMapping unended[] = {{0x100, fakeFunction}, {0x200, fakeFunction}};
    const X86FuncMapping empty[] = {{0, nullptr}};
    size_t count = 0;
    std::string error;
    // 16 is a limit above the real length, so validation must stop at the entry with address 0.
    // That entry is not counted: three rows give a count of 2.
    EXPECT_TRUE(gamecode::ValidateTable(good, 16, count, error));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(gamecode::ValidateTable(empty, 16, count, error));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(gamecode::ValidateTable(unsorted, 16, count, error));
    EXPECT_NE(error.find("not sorted"), std::string::npos);
    EXPECT_FALSE(gamecode::ValidateTable(twice, 16, count, error));
    EXPECT_FALSE(gamecode::ValidateTable(no_function, 16, count, error));
    // Here the limit equals the number of rows, so the search for the end entry stays inside the
    // array and fails at the limit.
    EXPECT_FALSE(gamecode::ValidateTable(unended, 2, count, error));
    EXPECT_FALSE(gamecode::ValidateTable(nullptr, 16, count, error));
}

TEST(GameCodeTables, EveryMappedAddressIsFoundAndNoOther) {
    std::vector<X86FuncMapping> table;
    std::mt19937 random(11);
    uint32_t address = 0x00011000;
    for (int i = 0; i < 10000; ++i) {
        // Steps of 1 to 64 keep the addresses strictly rising, as a valid table needs, with both
        // adjacent entries and gaps. The fixed seed gives the same table on each run.
        address += 1 + random() % 64;
        table.push_back({address, fakeFunction});
    }
    table.push_back({0, nullptr});
    // Kept so that the tables in place before this test can be installed again at its end.
    const gamecode::Tables saved = gamecode::Current();
    gamecode::Tables tables;
    tables.mappings = table.data();
    // The count leaves out the end entry.
    tables.mapping_count = table.size() - 1;
    gamecode::Install(tables);
    size_t found = 0;
    // Probes each address from the start to 64 past the last entry. Exactly 10000 hits here,
    // together with the loop below that finds all 10000 entries, proves that no address between
    // them is matched.
    for (uint32_t probe = 0x00011000; probe <= address + 64; ++probe) {
        found += lookupGuestFunction(probe) != nullptr;
    }
    EXPECT_EQ(found, 10000u);
    for (size_t i = 0; i + 1 < table.size(); ++i) {
        ASSERT_EQ(lookupGuestFunction(table[i].address), fakeFunction);
    }
    gamecode::Install(saved);
}

// The test title's library, loaded once per process, with a guest stack.
class TitleCode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // BRUX_TEST_BIN must name the folder that holds the library before the program starts.
        const std::string library = std::string(std::getenv("BRUX_TEST_BIN")) + "/TQT.so";
        ASSERT_TRUE(gamecode::Load(library, error)) << error;
        ASSERT_TRUE(memory::Reserve());
    }
    void SetUp() override {
        m_stack = memory::AllocateSystem(STACK_BYTES, 16);
        ASSERT_NE(m_stack, 0u);
        // The guest stack grows downwards, so esp starts one past the end of the block and the
        // first push lands in its last word.
        m_context.esp = m_stack + STACK_BYTES;
    }
    void TearDown() override { memory::FreeSystem(m_stack); }

    // Runs a guest function with 32-bit arguments and gives back its result. The result comes only
    // through the return value, since callGuest puts the registers in m_context back as they were.
    uint32_t call(uint32_t function, std::initializer_list<uint32_t> args) {
        const std::vector<uint32_t> words(args);
        return X86Context::callGuest(m_context, function, words.data(),
                                     static_cast<uint32_t>(words.size()));
    }

    static constexpr uint32_t STACK_BYTES = 64 * 1024;
    X86Context m_context;
    uint32_t m_stack = 0;
};

TEST_F(TitleCode, TablesAreBoundAndLookedUp) {
    // Fixed by the test title: adding or removing a mapped function there changes this number.
    EXPECT_EQ(gamecode::Current().mapping_count, 21u);
    EXPECT_EQ(gamecode::Current().entry_point, title::ENTRY);
    EXPECT_NE(lookupGuestFunction(title::ADD), nullptr);
    EXPECT_EQ(lookupGuestFunction(title::ADD + 1), nullptr);
    // Continuations have a table of their own. The ordinary lookup must miss them, because jumping
    // to one takes another path, as IcallOfAContinuationThrowsResume shows.
    EXPECT_EQ(lookupGuestFunction(title::RESUME_CONTINUATION), nullptr);
    EXPECT_NE(gamecode::LookupContinuation(title::RESUME_CONTINUATION), nullptr);
    EXPECT_TRUE(isGuestCode(title::CODE_BASE));
    EXPECT_TRUE(isGuestCode(title::CODE_END - 1));
    // The code range is half open: CODE_END itself lies outside.
    EXPECT_FALSE(isGuestCode(title::CODE_END));
    EXPECT_FALSE(isGuestCode(title::CODE_BASE - 1));
}

TEST_F(TitleCode, CallGuestPassesArgumentsAndRestoresRegisters) {
    // Each register gets a different value, so a swapped or forgotten one shows up. esp keeps its
    // value from SetUp.
    m_context.eax = 1;
    m_context.ecx = 2;
    m_context.edx = 3;
    m_context.ebx = 4;
    m_context.ebp = 6;
    m_context.esi = 7;
    m_context.edi = 8;
    const X86Context before = m_context;
    EXPECT_EQ(call(title::ADD, {40, 2}), 42u);
    EXPECT_EQ(m_context.eax, before.eax);
    EXPECT_EQ(m_context.ecx, before.ecx);
    EXPECT_EQ(m_context.edx, before.edx);
    EXPECT_EQ(m_context.ebx, before.ebx);
    EXPECT_EQ(m_context.esp, before.esp);
    EXPECT_EQ(m_context.ebp, before.ebp);
    EXPECT_EQ(m_context.esi, before.esi);
    EXPECT_EQ(m_context.edi, before.edi);
    // This field is not put back with the registers: it still names the function called last.
    EXPECT_EQ(m_context.last_indirect_target, title::ADD);
    // The return sentinel sat under the arguments.
    uint32_t sentinel;
    // The two arguments took the 8 bytes below esp and the return word the 4 below those, hence
    // 12. The call leaves the words in memory, so they can still be read here.
    std::memcpy(&sentinel, memory::GuestBase() + before.esp - 12, 4);
    EXPECT_EQ(sentinel, GUEST_RETURN_SENTINEL);
}

TEST_F(TitleCode, LibraryCallsTheProgramsHooks) {
    EXPECT_EQ(call(title::CALL_DOUBLE_HOOK, {20}), 41u);
}

TEST_F(TitleCode, ResumeThrownByAHookIsCaughtInTheLibrary) {
    const uint32_t esp = m_context.esp;
    EXPECT_EQ(call(title::RESUME_THROUGH_HOOK, {}), title::RESUME_RESULT);
    // Leaving by an exception must bring the stack pointer back just as a normal return does.
    EXPECT_EQ(m_context.esp, esp);
}

TEST_F(TitleCode, IcallOfAContinuationThrowsResume) {
    try {
        // Called directly, without callGuest around it, so the exception reaches this test. It
        // carries the target and the stack pointer at the time of the call.
        x86_icall(m_context, memory::GuestBase(), title::RESUME_CONTINUATION);
        FAIL() << "no X86Resume";
    } catch (const X86Resume& resume) {
        EXPECT_EQ(resume.address, title::RESUME_CONTINUATION);
        EXPECT_EQ(resume.esp, m_context.esp);
    }
}

TEST_F(TitleCode, HookRunsTheTitlesOwnRoutine) {
    EXPECT_NE(titleRoutine("sub_00011F20"), nullptr);
    EXPECT_EQ(titleRoutine("sub_00011F21"), nullptr);
    // The hook calls the routine on the unchanged context; the routine pops the return address.
    EXPECT_EQ(call(title::HOOKED_ROUTINE_CALLER, {5}), 112u);
}

TEST_F(TitleCode, HostCallbacksAndKernelPseudoAddresses) {
    // A host callback must act like a guest function: it leaves its result in eax and pops the
    // 4-byte return address itself.
    const uint32_t address = registerHostCallback([](X86Context& c, uint8_t*) {
        c.eax = 0xCA11;
        c.esp += 4;
    });
    ASSERT_GE(address, CALLBACK_PSEUDO_BASE);
    // The same address works from guest code through an indirect call and straight from the host.
    EXPECT_EQ(call(title::ICALL_TARGET, {address}), 0xCA11u);
    EXPECT_EQ(call(address, {}), 0xCA11u);
    kernel::InitExports();
    const uint32_t ordinal = kernel::ExportOrdinal("MmGetPhysicalAddress");
    ASSERT_NE(ordinal, 0u);
    // Each kernel export has a false address 4 bytes after the one before, counted by ordinal. The
    // call turns 0x80001234 into 0x1234 by dropping the top bit.
    EXPECT_EQ(call(KERNEL_PSEUDO_BASE + 4 * ordinal, {0x80001234}), 0x1234u);
}

TEST_F(TitleCode, UnknownTargetLogsAndTraps) {
    EXPECT_EXIT(call(0x00012345, {}), ::testing::ExitedWithCode(3),
                "call to 00012345 has no translated function");
}

} // namespace

namespace {

TEST(ProcessorExports, CpuidIsFixedAndRdtscRises) {
    X86Context context;
    context.eax = 0;
    x86_cpuid(context);
    // CPUID gives the vendor name in the order ebx, edx, ecx. The thirteenth byte stays zero and
    // ends the string.
    char vendor[13] = {};
    std::memcpy(vendor, &context.ebx, 4);
    std::memcpy(vendor + 4, &context.edx, 4);
    std::memcpy(vendor + 8, &context.ecx, 4);
    EXPECT_STREQ(vendor, "GenuineIntel");
    context.eax = 1;
    x86_cpuid(context);
    EXPECT_EQ(context.eax, 0x683u);
    EXPECT_NE(context.edx & (1u << 25), 0u); // SSE
    context.eax = 0x80000000;
    x86_cpuid(context);
    // Zero says that there are no extended leaves to ask for.
    EXPECT_EQ(context.eax, 0u);

    x86_rdtsc(context);
    // The counter comes in two halves, with the high one in edx. Two reads may be equal, so the
    // check below allows that.
    const uint64_t first = (uint64_t(context.edx) << 32) | context.eax;
    x86_rdtsc(context);
    const uint64_t second = (uint64_t(context.edx) << 32) | context.eax;
    EXPECT_GE(second, first);
}

} // namespace

namespace {

std::vector<std::filesystem::path> reportsIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty list, not an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        found.push_back(entry.path());
    }
    return found;
}

// Every guest that cannot go on ends alike: the reason line, a report with the guest registers and
// the thread list, the message (a log line without a display), exit code 3.
TEST_F(TitleCode, EveryGuestDeadEndTakesTheOneTrapPath) {
    TempFolder reports;
    // Set before any child process starts, so that each child writes its report where this process
    // can read it afterwards.
    diag::SetReportFolder(reports.path);
    kernel::InitExports();
    struct Case {
        std::string what;
        uint32_t target;
        std::vector<uint32_t> args;
        std::string reason;       // the start of the reason line
        std::string reason_regex; // the same for the death test's output
    };
    std::vector<Case> cases = {
        {"no translated function",
         0x00012345,
         {},
         "x86: call to 00012345 has no translated function",
         "x86: call to 00012345 has no translated function"},
        {"bug check",
         KERNEL_PSEUDO_BASE + 4 * kernel::ExportOrdinal("KeBugCheckEx"),
         {0xDEAD, 1, 2, 3, 4},
         "kernel: the game stopped with bug check 0000DEAD (00000001, 00000002, 00000003, "
         "00000004)",
         "kernel: the game stopped with bug check 0000DEAD \\(00000001, 00000002"},
    };
    // A named export without a handler, else ordinal 0, which never has one.
    uint32_t unimplemented = 0;
    // Exports that are data are passed over, since they have no handler by nature. If the search
    // finds nothing, the ordinal stays 0 and the lookup below must still give an entry.
    for (uint32_t ordinal = 1; ordinal < kernel::EXPORT_COUNT && unimplemented == 0; ++ordinal) {
        const kernel::KernelExport* entry = kernel::FindExport(ordinal);
        if (entry && entry->name && !entry->handler && entry->data_address == 0) {
            unimplemented = ordinal;
        }
    }
    const kernel::KernelExport* entry = kernel::FindExport(unimplemented);
    ASSERT_NE(entry, nullptr);
    const std::string name = entry->name ? entry->name : "?";
    const std::string number = std::to_string(unimplemented);
    // The reason is given twice: as plain text for the report, and with brackets and question mark
    // escaped for the pattern.
    cases.push_back({"unimplemented export",
                     KERNEL_PSEUDO_BASE + 4 * unimplemented,
                     {},
                     "kernel: export " + number + " (" + name + ") is not implemented",
                     "kernel: export " + number + " \\(" + (entry->name ? name : "\\?") +
                         "\\) is not implemented"});
    for (const Case& c : cases) {
        // Starting each case with an empty folder makes the count of 1 below prove that this case
        // wrote its own report, and only one.
        for (const auto& old : reportsIn(reports.path)) {
            std::filesystem::remove(old);
        }
        // Values that are easy to recognise, looked for in the report's register line below.
        m_context.ebx = 0x22222222;
        m_context.esi = 0x33333333;
        // The child registers the thread and dies, so this process's thread list does not change;
        // the report file is what remains. The pattern also fixes the order: reason, report path,
        // crash line, message.
        EXPECT_EXIT(
            {
                diag::RegisterThread("trapping guest", &m_context);
                X86Context::callGuest(m_context, c.target, c.args.data(),
                                      static_cast<uint32_t>(c.args.size()));
            },
            ::testing::ExitedWithCode(3),
            "error: " + c.reason_regex +
                "(.|\n)*diag: crash report written to (.|\n)*crash: fatal at " + c.reason_regex +
                ".* on (.|\n)*message: .*The game stopped at a place the runtime cannot run\\. "
                "The crash report is [^\n]*\\.dmp, the log is ")
            << c.what;
        const auto written = reportsIn(reports.path);
        ASSERT_EQ(written.size(), 1u) << c.what;
        const std::string report = readText(written[0]);
        // Searching backwards from position 0 can match only at the start, so the report must
        // begin with the reason.
        EXPECT_EQ(report.rfind("trap: " + c.reason, 0), 0u) << c.what << report;
        EXPECT_NE(report.find("guest registers: eax "), std::string::npos) << report;
        EXPECT_NE(report.find(" ebx 22222222 "), std::string::npos) << report;
        EXPECT_NE(report.find(" esi 33333333 "), std::string::npos) << report;
        EXPECT_NE(report.find("threads:\nthread "), std::string::npos) << report;
        EXPECT_NE(report.find(" \"trapping guest\" "), std::string::npos) << report;
    }
    // The setting outlives the test but the temporary folder does not, so it is taken back here.
    diag::SetReportFolder({});
}

} // namespace
