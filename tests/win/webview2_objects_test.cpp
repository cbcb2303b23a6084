// The COM objects the WebView2 host hands to WebView2, as a runtime sees
// them: each answers QueryInterface for IUnknown and for its own interface
// id (whatever the compiler), refuses other ids, counts its references and
// goes away on the last Release.
#include "win/window/webview2_objects.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <memory>
#include <string>

namespace glintora::win {
namespace {

// Not one of the host's interfaces.
constexpr IID kUnrelatedId = {
    0x00020400, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};  // IDispatch

std::string id_text(const IID& iid) {
    wchar_t text[40] = {};
    StringFromGUID2(iid, text, 40);
    std::string out;
    for (const wchar_t* c = text; *c != 0; ++c) {
        out += static_cast<char>(*c);
    }
    return out;
}

// `object` (holding the one reference its maker gave) answers for its own
// id and IUnknown with itself, and for nothing else; the last Release
// deletes it.
void expect_com_identity(IUnknown* object, const IID& own_id, const IID& other_id) {
    SCOPED_TRACE(id_text(own_id));
    void* found = nullptr;
    ASSERT_EQ(object->QueryInterface(own_id, &found), S_OK);
    EXPECT_EQ(found, object);
    void* unknown = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, object);
    for (const IID* refused : {&kUnrelatedId, &other_id}) {
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(object->QueryInterface(*refused, &none), E_NOINTERFACE) << id_text(*refused);
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(object->QueryInterface(own_id, nullptr), E_POINTER);
    // One reference of its maker and two from the answers above.
    EXPECT_EQ(object->AddRef(), 4u);
    EXPECT_EQ(object->Release(), 3u);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(found)->Release(), 1u);
}

// A handler made by make_handler, with a function that records its calls.
template <class HandlerType, class... Args>
void expect_handler(const IID& own_id, const IID& other_id, Args... args) {
    int calls = 0;
    auto alive = std::make_shared<int>(0);  // owned by the handler's function too
    {
        auto handler = make_handler<HandlerType>([&calls, alive](Args...) {
            ++calls;
            return S_FALSE;
        });
        EXPECT_EQ(alive.use_count(), 2);
        expect_com_identity(handler.get(), own_id, other_id);
        // What QueryInterface hands out is the handler: calling it runs the function.
        void* found = nullptr;
        ASSERT_EQ(handler->QueryInterface(own_id, &found), S_OK);
        auto* as_interface = static_cast<typename HandlerType::Implemented*>(found);
        EXPECT_EQ(as_interface->Invoke(args...), S_FALSE);
        as_interface->Release();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(alive.use_count(), 1) << "the last Release did not delete the handler";
}

TEST(WebView2Objects, HandlersAnswerForTheirOwnInterface) {
    expect_handler<EnvironmentCreatedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, S_OK,
        static_cast<ICoreWebView2Environment*>(nullptr));
    expect_handler<ControllerCreatedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, S_OK,
        static_cast<ICoreWebView2Controller*>(nullptr));
    expect_handler<ResourceRequestedHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        IID_ICoreWebView2WebMessageReceivedEventHandler, static_cast<ICoreWebView2*>(nullptr),
        static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(nullptr));
    expect_handler<MessageReceivedHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        IID_ICoreWebView2WebResourceRequestedEventHandler, static_cast<ICoreWebView2*>(nullptr),
        static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(nullptr));
    expect_handler<NavigationStartingHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        IID_ICoreWebView2NavigationCompletedEventHandler, static_cast<ICoreWebView2*>(nullptr),
        static_cast<ICoreWebView2NavigationStartingEventArgs*>(nullptr));
    expect_handler<NavigationCompletedHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        IID_ICoreWebView2NavigationStartingEventHandler, static_cast<ICoreWebView2*>(nullptr),
        static_cast<ICoreWebView2NavigationCompletedEventArgs*>(nullptr));
    expect_handler<NewWindowRequestedHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        IID_ICoreWebView2NavigationStartingEventHandler, static_cast<ICoreWebView2*>(nullptr),
        static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(nullptr));
    expect_handler<ProcessFailedHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
        static_cast<ICoreWebView2*>(nullptr),
        static_cast<ICoreWebView2ProcessFailedEventArgs*>(nullptr));
}

TEST(WebView2Objects, EnvironmentOptionsAnswerForTheirInterfaceAndHandOutCopies) {
    auto options = ComPtr<ICoreWebView2EnvironmentOptions>::attach(
        new EnvironmentOptions(L"--autoplay-policy=no-user-gesture-required", L"de-DE"));
    expect_com_identity(options.get(), IID_ICoreWebView2EnvironmentOptions,
                        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);

    // The runtime frees what it is given with CoTaskMemFree.
    LPWSTR text = nullptr;
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"--autoplay-policy=no-user-gesture-required");
    CoTaskMemFree(text);
    ASSERT_EQ(options->put_Language(L"fr-FR"), S_OK);
    ASSERT_EQ(options->get_Language(&text), S_OK);
    EXPECT_STREQ(text, L"fr-FR");
    CoTaskMemFree(text);
    EXPECT_EQ(options->get_Language(nullptr), E_POINTER);
    BOOL single_sign_on = TRUE;
    EXPECT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on), S_OK);
    EXPECT_FALSE(single_sign_on);
}

// The ids are the SDK's published values, as its header gives them.
TEST(WebView2Objects, InterfaceIdsAreTheSdks) {
    const struct {
        const IID& iid;
        const char* text;
    } ids[] = {
        {IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
         "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
        {IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
         "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
        {IID_ICoreWebView2WebResourceRequestedEventHandler,
         "{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
        {IID_ICoreWebView2WebMessageReceivedEventHandler, "{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
        {IID_ICoreWebView2NavigationStartingEventHandler, "{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
        {IID_ICoreWebView2NavigationCompletedEventHandler,
         "{D33A35BF-1C49-4F98-93AB-006E0533FE1C}"},
        {IID_ICoreWebView2NewWindowRequestedEventHandler, "{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
        {IID_ICoreWebView2ExecuteScriptCompletedHandler, "{49511172-CC67-4BCA-9923-137112F4C4CC}"},
        {IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
         "{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}"},
        {IID_ICoreWebView2EnvironmentOptions, "{2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}"},
        {IID_ICoreWebView2ProcessFailedEventHandler, "{79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}"},
    };
    for (const auto& id : ids) {
        EXPECT_EQ(id_text(id.iid), id.text);
    }
}

}  // namespace
}  // namespace glintora::win
