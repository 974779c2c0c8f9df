// The manifest of Sivrane.exe and sivrane-batch.exe, read back from the
// built programs next to this test: resource 1 of type RT_MANIFEST, the
// only one, read by the system's own manifest parser into an activation
// context that runs as the invoker on every Windows from Vista on.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <set>
#include <string>
#include <vector>

namespace {

const WORD kManifestType = 24; // RT_MANIFEST
const WORD kManifestId = 1;    // the one the loader reads for a program

std::string OwnFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string own(path, length);
    return own.substr(0, own.rfind('\\'));
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR data) {
    auto *names = reinterpret_cast<std::vector<std::string> *>(data);
    names->push_back(IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name))
                                          : std::string(name));
    return TRUE;
}

std::string Lowercase(const GUID &id) {
    char text[40];
    snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
             static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
             id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

class Manifest : public ::testing::TestWithParam<const char *> {
protected:
    std::string Program() const { return OwnFolder() + "\\" + GetParam(); }
};

TEST_P(Manifest, IsTheOnlyManifestResourceAndAsksForNoThemedControls) {
    HMODULE module = LoadLibraryExA(Program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << Program() << " is built next to the test";
    std::vector<std::string> names;
    EnumResourceNamesA(module, MAKEINTRESOURCEA(kManifestType), CollectName,
                       reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<std::string>{"#1"});

    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(kManifestId),
                                MAKEINTRESOURCEA(kManifestType));
    ASSERT_NE(found, nullptr);
    const char *data = static_cast<const char *>(LockResource(LoadResource(module, found)));
    ASSERT_NE(data, nullptr);
    std::string text(data, SizeofResource(module, found));
    FreeLibrary(module);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"", 0), 0u) << text;
    // Common controls 6.0 would come in as a dependent assembly.
    EXPECT_EQ(text.find("<dependency"), std::string::npos) << text;
}

TEST_P(Manifest, RunsAsTheInvokerAndDeclaresEveryWindowsFromVista) {
    std::string source = Program();
    ACTCTXA request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = source.c_str();
    request.lpResourceName = MAKEINTRESOURCEA(kManifestId);
    // Fails when the manifest is no well-formed XML the system accepts.
    HANDLE context = CreateActCtxA(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << GetLastError();

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
    SIZE_T got = 0;
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level,
                             sizeof level, &got));
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);

    BYTE buffer[1024] = {};
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                             buffer, sizeof buffer, &got));
    ReleaseActCtx(context);
    DWORD count;
    memcpy(&count, buffer, sizeof count);
    ASSERT_GT(count, 0u);
    // Newer systems give each element a 64-bit MaxVersionTested that the
    // toolchain's header lacks: the stride and the start of the elements
    // come from the size returned.
    size_t stride = (got - sizeof count) / count, start = got - count * stride;
    ASSERT_GE(stride, sizeof(GUID) + sizeof(DWORD));
    std::set<std::string> ids;
    for (DWORD i = 0; i < count; ++i) {
        GUID id;
        DWORD type;
        memcpy(&id, buffer + start + i * stride, sizeof id);
        memcpy(&type, buffer + start + i * stride + sizeof id, sizeof type);
        EXPECT_EQ(type, static_cast<DWORD>(ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS));
        ids.insert(Lowercase(id));
    }
    EXPECT_EQ(ids, (std::set<std::string>{
                       "{e2011457-1546-43c5-a5fe-008deee3d3f0}", // Vista
                       "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // 7
                       "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
                       "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
                       "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10 and 11
                   }));
    EXPECT_EQ(ids.size(), count) << "an id given twice";
}

INSTANTIATE_TEST_SUITE_P(Programs, Manifest, ::testing::Values("Sivrane.exe", "sivrane-batch.exe"));

} // namespace
