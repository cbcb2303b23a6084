// The transform seam over Media Foundation, run under wine: the runner over
// real IMFSample/IMFMediaBuffer/IMFAttributes objects with a scripted
// IMFTransform, and the media types and codec properties read back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
// clang-format off
#include <codecapi.h>
#include <strmif.h>
// clang-format on

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/audio_codecs.h"
#include "capture/transform_runner.h"
#include "win/capture/encoders.h"
#include "win/capture/mf_transform.h"
#include "win/export/decoders.h"

namespace glintora {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using win::ComPtr;
using Bytes = std::vector<std::uint8_t>;

// Starts COM and Media Foundation once for the whole suite and ends them in reverse order, since
// Media Foundation is used on top of COM. Tests that need neither, such as HresultText, do without
// the fixture.
class MediaFoundation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    }
    static void TearDownTestSuite() {
        MFShutdown();
        CoUninitialize();
    }
};

// COM objects are destroyed through Release by their own class.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A synchronous IMFTransform whose answers come from queues.
class ScriptedMft final : public IMFTransform {
  public:
    // One scripted answer to ProcessOutput. When result is not S_OK, the other fields are ignored.
    struct Output {
        HRESULT result = S_OK;
        Bytes bytes;
        LONGLONG time = 0;
        bool clean = false;
    };

    std::deque<HRESULT> input_answers;  // default S_OK
    std::deque<Output> outputs;         // default: needs more input
    // What GetOutputAvailableType offers, in index order.
    std::vector<GUID> available_subtypes;
    std::vector<GUID> output_subtypes_set;
    std::vector<MFT_MESSAGE_TYPE> messages;
    // These four vectors grow together, one entry for each accepted input. A refused ProcessInput
    // adds nothing, so their length counts the acceptances.
    std::vector<Bytes> input_bytes;
    std::vector<LONGLONG> input_times;
    std::vector<LONGLONG> input_durations;
    std::vector<UINT32> input_clean_points;
    // A real attribute store handed out by GetAttributes, so a test can read back what the runner
    // wrote to the transform.
    ComPtr<IMFAttributes> attributes;

    ScriptedMft() { MFCreateAttributes(attributes.put(), 4); }

    // Answers for two interfaces and refuses the rest with a null pointer, so a caller probing for
    // an optional interface finds that it is missing. The returned pointer carries its own
    // reference.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IMFTransform)) {
            *out = static_cast<IMFTransform*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const long left = --references_;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override {
        return E_NOTIMPL;
    }
    // The zeroed flags say that the transform does not provide output samples, so the caller must
    // allocate them. The 64 bytes are what the runner later reports as its output buffer size.
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
        *info = MFT_OUTPUT_STREAM_INFO{};
        info->cbSize = 64;
        return S_OK;
    }
    // The temporary ComPtr takes an extra reference and detach passes it to the caller, while the
    // member keeps its own.
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override {
        *out = ComPtr<IMFAttributes>(attributes).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index,
                                                     IMFMediaType** out) override {
        // Callers enumerate from index 0 until this code ends the list. With two subtypes, indices
        // 0 and 1 succeed and 2 ends it.
        if (index >= available_subtypes.size()) {
            return MF_E_NO_MORE_TYPES;
        }
        ComPtr<IMFMediaType> type;
        MFCreateMediaType(type.put());
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, available_subtypes[index]);
        *out = type.detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        GUID subtype{};
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        // Recorded so that a test can see which offered type was chosen, and how often.
        output_subtypes_set.push_back(subtype);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        messages.push_back(message);
        return S_OK;
    }
    // Uses up one scripted answer for each call and accepts once the queue is empty. A refusal
    // returns before the sample is looked at, so a retried sample is recorded once.
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        HRESULT answer = S_OK;
        if (!input_answers.empty()) {
            answer = input_answers.front();
            input_answers.pop_front();
        }
        if (answer != S_OK) {
            return answer;
        }
        ComPtr<IMFMediaBuffer> buffer;
        // A sample may hold several buffers; this gives one buffer with all of its bytes in order.
        sample->ConvertToContiguousBuffer(buffer.put());
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->Lock(&data, nullptr, &length);
        input_bytes.emplace_back(data, data + length);
        buffer->Unlock();
        // The start values -1 and, further down, 7 are ones the test does not send. If the sample
        // lacks the time, duration or flag, they stay and the comparison fails.
        LONGLONG value = -1;
        sample->GetSampleTime(&value);
        input_times.push_back(value);
        value = -1;
        sample->GetSampleDuration(&value);
        input_durations.push_back(value);
        UINT32 clean = 7;
        sample->GetUINT32(MFSampleExtension_CleanPoint, &clean);
        input_clean_points.push_back(clean);
        return S_OK;
    }
    // Pops one scripted output for each call. An empty queue answers that more input is needed,
    // which is what ends a caller's drain loop. Scripted failures return before the caller's
    // buffers are touched.
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override {
        *status = 0;
        if (outputs.empty()) {
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        Output next = outputs.front();
        outputs.pop_front();
        if (next.result != S_OK) {
            return next.result;
        }
        if (count != 1 || buffers[0].pSample == nullptr) {
            return E_POINTER;  // this transform expects the caller's sample
        }
        IMFSample* sample = buffers[0].pSample;
        ComPtr<IMFMediaBuffer> buffer;
        sample->GetBufferByIndex(0, buffer.put());
        BYTE* data = nullptr;
        DWORD capacity = 0;
        buffer->Lock(&data, &capacity, nullptr);
        if (!next.bytes.empty()) {
            std::memcpy(data, next.bytes.data(), next.bytes.size());
        }
        buffer->Unlock();
        // Writing into a locked buffer does not change its recorded length, so it is set here. An
        // output without bytes gets length 0, the case that the runner test expects to be skipped.
        buffer->SetCurrentLength(static_cast<DWORD>(next.bytes.size()));
        sample->SetSampleTime(next.time);
        // The flag is written as 0 too, so a sample without a clean point says so explicitly.
        sample->SetUINT32(MFSampleExtension_CleanPoint, next.clean ? 1 : 0);
        return S_OK;
    }

  private:
    // Starts at 1 for the creator's reference, which ComPtr::attach takes over in the test.
    long references_ = 1;
};

// A single submit has to get through the whole script: a refused input, an output, a request for
// more input, an empty output, a format change and a last output. Every scripted entry must be
// used up by then, because {4, 5} is the last one and is expected in the result.
TEST_F(MediaFoundation, RunnerMovesBytesTimesAndFlagsThroughRealSamples) {
    auto fake = ComPtr<ScriptedMft>::attach(new ScriptedMft);
    fake->input_answers = {MF_E_NOTACCEPTING, S_OK};
    // YUY2 is offered first, so the runner passes only if it looks for the preferred subtype
    // instead of taking the first type.
    fake->available_subtypes = {MFVideoFormat_YUY2, MFVideoFormat_NV12};
    fake->outputs = {{S_OK, {1, 2, 3}, 100, true},
                     {MF_E_TRANSFORM_NEED_MORE_INPUT, {}, 0, false},
                     {S_OK, {}, 200, false},
                     {MF_E_TRANSFORM_STREAM_CHANGE, {}, 0, false},
                     {S_OK, {4, 5}, 300, false}};
    // The runner gets the transform through this second pointer, while the test goes on scripting
    // and inspecting the same object through fake.
    ComPtr<IMFTransform> transform = ComPtr<IMFTransform>::share(fake.get());
    auto runner =
        TransformRunner::wrap(std::make_unique<mf::MfTransform>(transform), "Scripted MFT");
    ASSERT_TRUE(runner.ok()) << runner.message();
    runner->set_preferred_subtype(subtype::kNv12);
    EXPECT_FALSE(runner->asynchronous());
    // The attribute store started empty, so finding this value shows that it was set while the
    // transform was being wrapped, before streaming starts.
    UINT32 low_latency = 0;
    EXPECT_EQ(fake->attributes->GetUINT32(MF_LOW_LATENCY, &low_latency), S_OK);
    EXPECT_EQ(low_latency, 1u);

    ASSERT_TRUE(runner->start_streaming().ok());
    EXPECT_EQ(runner->output_buffer_size(), 64u);
    // ElementsAre checks the order and also that no other message was sent.
    EXPECT_THAT(fake->messages,
                ElementsAre(MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
                            MFT_MESSAGE_NOTIFY_START_OF_STREAM));

    MemorySample input(Bytes{9, 8, 7});
    input.set_time(42);
    input.set_duration(10);
    input.set_clean_point(true);
    std::vector<SamplePtr> outputs;
    auto accepted = runner->submit(input, outputs);
    ASSERT_TRUE(accepted.ok()) << accepted.message();
    // True although the first ProcessInput was refused: the runner offered the sample again. The
    // single entry in input_bytes shows that it was taken once.
    EXPECT_TRUE(*accepted);
    ASSERT_EQ(fake->input_bytes.size(), 1u);
    EXPECT_EQ(fake->input_bytes[0], (Bytes{9, 8, 7}));
    EXPECT_THAT(fake->input_times, ElementsAre(42));
    EXPECT_THAT(fake->input_durations, ElementsAre(10));
    EXPECT_THAT(fake->input_clean_points, ElementsAre(1u));
    // One type was set, in answer to the scripted stream change.
    ASSERT_EQ(fake->output_subtypes_set.size(), 1u);
    EXPECT_EQ(fake->output_subtypes_set[0], MFVideoFormat_NV12);

    auto collected = TransformRunner::collect(outputs);
    ASSERT_TRUE(collected.ok()) << collected.message();
    ASSERT_EQ(collected->size(), 2u);  // the empty buffer is skipped
    EXPECT_EQ((*collected)[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ((*collected)[0].pts, 100);
    EXPECT_TRUE((*collected)[0].clean_point);
    EXPECT_EQ((*collected)[1].data, (Bytes{4, 5}));
    EXPECT_EQ((*collected)[1].pts, 300);
    EXPECT_FALSE((*collected)[1].clean_point);

    // Unlike MF_E_NOTACCEPTING, this failure does not lead to a retry but ends the submit with an
    // error that carries the code.
    fake->input_answers = {E_FAIL};
    auto failed = runner->submit(input, outputs);
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.message(), EndsWith("(0x80004005)"));

    // Cleared so that the comparison below sees the messages of the shutdown alone.
    fake->messages.clear();
    runner->shutdown();
    EXPECT_THAT(fake->messages,
                ElementsAre(MFT_MESSAGE_NOTIFY_END_OF_STREAM, MFT_MESSAGE_NOTIFY_END_STREAMING,
                            MFT_MESSAGE_SET_D3D_MANAGER));
}

// The three getters use EXPECT because gtest's ASSERT macros need a function returning void. Here
// a missing attribute leaves 0xDEADBEEF, so the caller's comparison fails as well.
UINT32 u32(IMFMediaType* type, const GUID& key) {
    UINT32 value = 0xDEADBEEF;
    EXPECT_EQ(type->GetUINT32(key, &value), S_OK);
    return value;
}
UINT64 u64(IMFMediaType* type, const GUID& key) {
    UINT64 value = 0;
    EXPECT_EQ(type->GetUINT64(key, &value), S_OK);
    return value;
}
GUID guid(IMFMediaType* type, const GUID& key) {
    GUID value{};
    EXPECT_EQ(type->GetGUID(key, &value), S_OK);
    return value;
}

TEST_F(MediaFoundation, VideoEncoderTypesCarryTheSettingsAndTheColourDescription) {
    struct Case {
        VideoCodec codec;
        GUID subtype;
        UINT32 profile;
    };
    // The profile belongs to the codec: 100 is High in H.264, while the other two codecs number
    // their profiles separately.
    const Case cases[] = {{VideoCodec::H264, MFVideoFormat_H264, 100},
                          {VideoCodec::Hevc, MFVideoFormat_HEVC, 1},
                          {VideoCodec::Av1, MFVideoFormat_AV1, 1}};
    for (const auto& c : cases) {
        VideoEncoderSettings settings;
        settings.codec = c.codec;
        settings.width = 1920;
        settings.height = 1080;
        settings.fps = 60;
        settings.bitrate_kbps = 12'000;
        auto output = win::video_output_type(settings);
        ASSERT_TRUE(output.ok()) << output.message();
        IMFMediaType* out = output->get();
        EXPECT_EQ(guid(out, MF_MT_MAJOR_TYPE), MFMediaType_Video);
        EXPECT_EQ(guid(out, MF_MT_SUBTYPE), c.subtype);
        // The setting is in kilobits and the attribute in bits per second: 12,000 * 1000 =
        // 12,000,000.
        EXPECT_EQ(u32(out, MF_MT_AVG_BITRATE), 12'000'000u);
        // Media Foundation packs such pairs into 64 bits, the first value in the high half: width
        // over height here, then 60 over 1 for the frame rate and 1 over 1 for square pixels.
        EXPECT_EQ(u64(out, MF_MT_FRAME_SIZE), (UINT64{1920} << 32) | 1080);
        EXPECT_EQ(u64(out, MF_MT_FRAME_RATE), (UINT64{60} << 32) | 1);
        EXPECT_EQ(u64(out, MF_MT_PIXEL_ASPECT_RATIO), (UINT64{1} << 32) | 1);
        EXPECT_EQ(u32(out, MF_MT_INTERLACE_MODE), 2u);
        EXPECT_EQ(u32(out, MF_MT_MPEG2_PROFILE), c.profile);

        auto input = win::video_input_type(settings);
        ASSERT_TRUE(input.ok()) << input.message();
        IMFMediaType* in = input->get();
        EXPECT_EQ(guid(in, MF_MT_SUBTYPE), MFVideoFormat_NV12);
        EXPECT_EQ(u64(in, MF_MT_FRAME_SIZE), (UINT64{1920} << 32) | 1080);
        EXPECT_EQ(u64(in, MF_MT_FRAME_RATE), (UINT64{60} << 32) | 1);
        // The bitrate describes the compressed side, so the NV12 input type must not have it.
        UINT32 ignored = 0;
        EXPECT_NE(in->GetUINT32(MF_MT_AVG_BITRATE, &ignored), S_OK);
        // Both sides must agree on the colours. In Media Foundation's enumerations these values
        // are the BT.709 matrix, primaries and transfer function with the 16-235 range.
        for (IMFMediaType* type : {out, in}) {
            EXPECT_EQ(u32(type, MF_MT_YUV_MATRIX), 1u);
            EXPECT_EQ(u32(type, MF_MT_VIDEO_PRIMARIES), 2u);
            EXPECT_EQ(u32(type, MF_MT_TRANSFER_FUNCTION), 5u);
            EXPECT_EQ(u32(type, MF_MT_VIDEO_NOMINAL_RANGE), 2u);
        }
    }
}

// Records what the encoder configuration sets through ICodecAPI.
class RecordingCodecApi final : public ICodecAPI {
  public:
    // Kept in call order, which the test compares too. Copying the VARIANT as plain data is enough
    // for the integers and booleans expected here, since they are stored inside it.
    std::vector<std::pair<GUID, VARIANT>> values;

    HRESULT WINAPI QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the reference counts are fixed numbers and Release
    // never deletes it.
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }
    // Says yes to both questions, so code that asks before setting a property still goes on to
    // SetValue.
    HRESULT WINAPI IsSupported(const GUID*) override { return S_OK; }
    HRESULT WINAPI IsModifiable(const GUID*) override { return S_OK; }
    HRESULT WINAPI GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetValue(const GUID* api, VARIANT* value) override {
        values.emplace_back(*api, *value);
        // The value is recorded first and then refused, so the test also shows that a refusal does
        // not keep the remaining properties from being set.
        return E_NOTIMPL;  // every failure is ignored
    }
    HRESULT WINAPI RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT WINAPI UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllDefaults() override { return E_NOTIMPL; }
    HRESULT WINAPI SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }
};

TEST_F(MediaFoundation, CodecPropertiesAskForVbrAtTheBitrateATwoSecondGopAndLowLatency) {
    RecordingCodecApi api;
    win::set_codec_properties(&api, encoder_controls({VideoCodec::H264, 1920, 1080, 60, 12'000}));
    // Fatal on a mismatch, because the loop below uses the same index for the six expected
    // entries.
    ASSERT_EQ(api.values.size(), 6u);
    struct Expected {
        GUID key;
        VARTYPE type;
        ULONG value;
    };
    // Mean bitrate is 12,000 * 1000 bits per second, and the GOP is 2 seconds * 60 frames = 120.
    // The 0 beside the boolean entry is not compared.
    const Expected expected[] = {
        {win::codec_property::kRateControlMode, VT_UI4, 2},
        {win::codec_property::kMeanBitRate, VT_UI4, 12'000'000},
        {win::codec_property::kGopSize, VT_UI4, 120},
        {win::codec_property::kBPictureCount, VT_UI4, 0},
        {win::codec_property::kLowLatencyMode, VT_BOOL, 0},
        {win::codec_property::kQualityVsSpeed, VT_UI4, 50},
    };
    for (std::size_t i = 0; i < api.values.size(); ++i) {
        const auto& [key, value] = api.values[i];
        EXPECT_EQ(key, expected[i].key) << i;
        EXPECT_EQ(value.vt, expected[i].type) << i;
        // A boolean VARIANT is a 16-bit field in which true is -1, so it is read through boolVal
        // and compared with VARIANT_TRUE rather than with 1.
        if (value.vt == VT_BOOL) {
            EXPECT_EQ(value.boolVal, VARIANT_TRUE);
        } else {
            EXPECT_EQ(value.ulVal, expected[i].value) << i;
        }
    }
    win::set_codec_properties(nullptr, {});  // a transform without ICodecAPI: nothing
}

TEST_F(MediaFoundation, AacTypesDescribe48kStereoPcmInAndRawAacOut) {
    auto input = win::aac_input_type(kAacChannels);
    ASSERT_TRUE(input.ok()) << input.message();
    EXPECT_EQ(guid(input->get(), MF_MT_MAJOR_TYPE), MFMediaType_Audio);
    EXPECT_EQ(guid(input->get(), MF_MT_SUBTYPE), MFAudioFormat_PCM);
    EXPECT_EQ(u32(input->get(), MF_MT_AUDIO_BITS_PER_SAMPLE), 16u);
    EXPECT_EQ(u32(input->get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 48'000u);
    EXPECT_EQ(u32(input->get(), MF_MT_AUDIO_NUM_CHANNELS), 2u);
    // Two channels of 16 bits make 4 bytes a frame, and 48,000 frames a second make 192,000 bytes.
    EXPECT_EQ(u32(input->get(), MF_MT_AUDIO_BLOCK_ALIGNMENT), 4u);
    EXPECT_EQ(u32(input->get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 192'000u);

    // The encoder's output rate is given in bytes per second: 96 kbit/s is 96,000 / 8 = 12,000.
    for (const auto& [kbps, bytes] : {std::pair{96u, 12'000u}, std::pair{128u, 16'000u},
                                      std::pair{160u, 20'000u}, std::pair{192u, 24'000u}}) {
        auto output = win::aac_output_type(kbps, kAacChannels);
        ASSERT_TRUE(output.ok()) << output.message();
        EXPECT_EQ(guid(output->get(), MF_MT_SUBTYPE), MFAudioFormat_AAC);
        EXPECT_EQ(u32(output->get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND), bytes);
        EXPECT_EQ(u32(output->get(), MF_MT_AAC_PAYLOAD_TYPE), 0u);
        EXPECT_EQ(u32(output->get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 48'000u);
        // Block alignment describes PCM frames; the compressed type must leave it out, so the
        // lookup has to fail.
        UINT32 ignored = 0;
        EXPECT_NE(output->get()->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &ignored), S_OK);
    }

    auto decoder_input = win::aac_decoder_input_type({});
    ASSERT_TRUE(decoder_input.ok()) << decoder_input.message();
    EXPECT_EQ(guid(decoder_input->get(), MF_MT_SUBTYPE), MFAudioFormat_AAC);
    EXPECT_EQ(u32(decoder_input->get(), MF_MT_AAC_PAYLOAD_TYPE), 0u);
    // The buffer is larger than the 14 bytes expected, so an overlong blob would still be read and
    // then fail the comparison by its size.
    UINT8 user_data[32] = {};
    UINT32 size = 0;
    ASSERT_EQ(decoder_input->get()->GetBlob(MF_MT_USER_DATA, user_data, sizeof user_data, &size),
              S_OK);
    EXPECT_EQ(Bytes(user_data, user_data + size),
              (Bytes{0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x90}));
}

TEST_F(MediaFoundation, SubtypeCodesMapOntoTheSdkGuids) {
    // The two functions map in opposite directions, and a GUID without a code gives nullopt.
    EXPECT_EQ(mf::subtype_guid(subtype::kFloat), MFAudioFormat_Float);
    EXPECT_EQ(mf::subtype_code(MFVideoFormat_HEVC), subtype::kHevc);
    EXPECT_EQ(mf::subtype_code(MFT_CATEGORY_VIDEO_ENCODER), std::nullopt);  // not a subtype
}

TEST_F(MediaFoundation, TheSystemsAacEncoderEncodesOrIsReportedMissing) {
    // wine may or may not carry an AAC encoder; either way the answer is exact.
    auto encoder = create_aac_block_encoder(128);
    if (!encoder) {
        EXPECT_EQ(encoder.message(), "no AAC encoder (0xC00D36D5)");
        return;
    }
    // One block of interleaved stereo: two samples for each frame, all with the same value. The
    // span below has a fixed extent, so the vector must have exactly this size.
    std::vector<std::int16_t> block(2 * kAacBlockFrames, 1000);
    std::size_t frames = 0;
    // An encoder may hold back its first blocks, so ten are fed and just the total is checked. The
    // start times follow on without a gap, each one block's duration after the last.
    for (int i = 0; i < 10; ++i) {
        auto outputs = (*encoder)->encode_pcm(
            std::span<const std::int16_t, 2 * kAacBlockFrames>(block.data(), block.size()),
            i * kAacBlockDurationHns);
        ASSERT_TRUE(outputs.ok()) << outputs.message();
        frames += outputs->size();
    }
    EXPECT_GT(frames, 0u);
}

TEST_F(MediaFoundation, TheSystemsAacDecoderOpensOrReportsAPlatformError) {
    // wine's decoder refuses some types that Windows takes; the failure
    // still has the platform error form.
    auto decoder = create_aac_decoder_runner({});
    if (!decoder) {
        // Media Foundation's own error codes begin with 0xC00D, so any of them is accepted here.
        EXPECT_THAT(decoder.message(), HasSubstr("0xC00D"));
        return;
    }
    EXPECT_EQ(decoder->name(), "AAC decoder");
}

TEST(HresultText, SystemMessagesCarryTheCodeAndUnknownCodesStandAlone) {
    EXPECT_THAT(win::hresult_text(E_INVALIDARG), EndsWith(" (0x80070057)"));
    // Being longer than the suffix shows that some system text stands before the code, without
    // depending on its wording or language.
    EXPECT_GT(win::hresult_text(E_INVALIDARG).size(), std::string(" (0x80070057)").size());
    EXPECT_EQ(win::hresult_text(static_cast<HRESULT>(0xA0001234)), "0xA0001234");
    // With a text of the caller's own, that text takes the place of the system's message and the
    // code still follows in brackets.
    EXPECT_EQ(
        win::hresult_text("async encoder without D3D11 support", static_cast<HRESULT>(0xC00D6D76)),
        "async encoder without D3D11 support (0xC00D6D76)");
}

}  // namespace
}  // namespace glintora
