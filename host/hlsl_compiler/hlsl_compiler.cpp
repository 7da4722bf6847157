/*
 * Compile picks the shader stage from the profile, has glslang parse, link and map the bindings,
 * generates SPIR-V and passes it through Validate before reporting success. Each step that fails
 * returns early with the messages gathered so far and no module. Compiler objects are local to the
 * call; the one piece of shared state is glslang's process-wide set-up.
 */
#include "host/hlsl_compiler/hlsl_compiler.h"

#include <cstring>
#include <mutex>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.hpp>

namespace host::hlsl_compiler {
namespace {

void InitialiseOnce() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the set-up is complete, so none
    // parses too early.
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

bool StageOf(const char* profile, EShLanguage& stage) {
    if (std::strcmp(profile, "vs_5_0") == 0) {
        stage = EShLangVertex;
    } else if (std::strcmp(profile, "ps_5_0") == 0) {
        stage = EShLangFragment;
    } else if (std::strcmp(profile, "gs_5_0") == 0) {
        stage = EShLangGeometry;
    } else {
        return false;
    }
    return true;
}

void AppendLog(std::string& to, const char* text) {
    if (text != nullptr && *text != '\0') {
        to += text;
    }
}

} // namespace

Result Compile(std::string_view text, const char* entry, const char* profile) {
    Result result;
    EShLanguage stage{};
    if (!StageOf(profile, stage)) {
        result.message = std::string("unknown profile ") + profile;
        return result;
    }
    InitialiseOnce();

    glslang::TShader shader(stage);
    const char* source = text.data();
    // The length is passed along because a string_view need not end in a zero byte.
    const int length = static_cast<int>(text.size());
    shader.setStringsWithLengths(&source, &length, 1);
    // The first name goes into the SPIR-V module and the second is looked up in the source;
    // setting both to `entry` keeps them equal.
    shader.setEntryPoint(entry);
    shader.setSourceEntryPoint(entry);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    shader.setShiftBinding(glslang::EResUbo, 0);
    // With these shifts b2 stays at 2, s1 lands on 5 and t3 on 11. The classes stay apart only
    // while b and s numbers are below 4: b4 would share binding 4 with s0.
    shader.setShiftBinding(glslang::EResSampler, SAMPLER_BINDING_SHIFT);
    shader.setShiftBinding(glslang::EResTexture, TEXTURE_BINDING_SHIFT);
    shader.setHlslIoMapping(true);
    // EShMsgHlslOffsets lays out constant block members by HLSL's packing rules instead of GLSL's.
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules |
                                                   EShMsgReadHlsl | EShMsgHlslOffsets);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        AppendLog(result.message, shader.getInfoLog());
        AppendLog(result.message, shader.getInfoDebugLog());
        return result;
    }
    // Declared after the shader so that it is destroyed first: the program keeps a pointer to the
    // shader.
    glslang::TProgram program;
    program.addShader(&shader);
    // mapIO is the step that applies the binding shifts, so it has to come before the SPIR-V is
    // generated.
    if (!program.link(messages) || !program.mapIO()) {
        AppendLog(result.message, program.getInfoLog());
        AppendLog(result.message, program.getInfoDebugLog());
        return result;
    }
    glslang::SpvOptions options;
    options.disableOptimizer = false; // HLSL needs the legalisation passes
    options.validate = false;         // validated below, with the message kept
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), result.spirv, &logger, &options);
    const std::string build_messages = logger.getAllMessages();
    std::string invalid;
    if (result.spirv.empty() || !Validate(result.spirv, &invalid)) {
        // Validation may have failed on a complete module, which must not reach the caller.
        result.spirv.clear();
        result.message = build_messages + invalid;
        if (result.message.empty()) {
            result.message = "no SPIR-V was produced";
        }
        return result;
    }
    result.message = build_messages;
    result.ok = true;
    return result;
}

bool Validate(const std::vector<uint32_t>& spirv, std::string* message) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
    std::string collected;
    // The lambda appends to `collected` by reference, so every complaint in one run is kept, each
    // with the word offset where it arose.
    tools.SetMessageConsumer([&collected](spv_message_level_t, const char*,
                                          const spv_position_t& position, const char* text) {
        collected += "word " + std::to_string(position.index) + ": " + text + "\n";
    });
    spvtools::ValidatorOptions options;
    const bool ok = tools.Validate(spirv.data(), spirv.size(), options);
    if (!ok && message != nullptr) {
        *message = collected;
    }
    return ok;
}

} // namespace host::hlsl_compiler
