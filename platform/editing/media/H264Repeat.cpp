/*
 * Reads and writes just enough H.264 syntax to keep a coded picture on screen without encoding it
 * again. Parse must succeed first: it takes the frame number width and the macroblock count from
 * the sequence parameter set, and FrameNumber and SkipFrame rely on them. Extradata adds the
 * picture parameter set that SkipFrame's slices name, so a decoder needs it before the first of
 * them. The VP9 function at the end stands alone and returns one fixed byte.
 */
#include "platform/editing/media/H264Repeat.h"

#include <algorithm>
#include <vector>

namespace platform::editing::media {
namespace {

constexpr int kNalSlice = 1, kNalIdr = 5, kNalSps = 7;
constexpr int kSkipPps = 1;  // libx264 writes its own as 0

// The payload of a NAL unit without its emulation prevention bytes.
std::vector<std::uint8_t> Unescape(const std::uint8_t* data, int size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (int i = 0; i < size; ++i) {
        // 0 0 3 1 becomes 0 0 1. The count restarts after a dropped byte, so 0 0 3 0 0 3 loses
        // both 3s.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Reads from the highest bit of each byte down. Past the end it yields zeros and overrun_ stays
// set, so a caller can read a run of fields and check Ok once after them.
class BitReader {
  public:
    explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Ok() const { return !overrun_; }
    unsigned Bit() {
        if (at_ >= bytes_.size() * 8) {
            overrun_ = true;
            return 0;
        }
        const unsigned bit = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1;
        ++at_;
        return bit;
    }
    unsigned Bits(int n) {
        unsigned v = 0;
        while (n-- > 0) v = (v << 1) | Bit();
        return v;
    }
    // Unsigned Exp-Golomb code: count the zeros before the first 1, then read that many bits more.
    // For 00101 that is two zeros, then 3 + 1 = 4.
    unsigned Ue() {
        int zeros = 0;
        while (!Bit() && Ok() && zeros < 32) ++zeros;
        return ((1u << zeros) - 1) + Bits(zeros);
    }
    // Maps the codes 1, 2, 3, 4 to 1, -1, 2, -2; BitWriter::Se does the reverse.
    int Se() {
        const unsigned k = Ue();
        return (k & 1) ? static_cast<int>((k + 1) / 2) : -static_cast<int>(k / 2);
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool overrun_ = false;
};

// Collects bits from the highest of each byte down, starting a new byte whenever used_ is a
// multiple of 8. Nal adds the closing bits to the same buffer, so one writer serves for one unit.
class BitWriter {
  public:
    void Bit(unsigned b) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
        ++used_;
    }
    void Bits(unsigned v, int n) {
        while (n-- > 0) Bit((v >> n) & 1);
    }
    // The reverse of BitReader::Ue: 4 gives code 5, binary 101, and length 2, so 00 and then 101
    // are written.
    void Ue(unsigned v) {
        const unsigned code = v + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        Bits(0, length);
        Bits(code, length + 1);
    }
    void Se(int v) { Ue(v > 0 ? 2u * v - 1 : 2u * static_cast<unsigned>(-v)); }
    // rbsp_trailing_bits, then the NAL unit with its start code and emulation prevention.
    QByteArray Nal(std::uint8_t header) {
        Bit(1);
        while (used_ % 8) Bit(0);
        QByteArray nal("\0\0\0\1", 4);
        nal.append(static_cast<char>(header));
        int zeros = 0;
        for (std::uint8_t b : bytes_) {
            // Payload bytes 0 0 1 would look like a start code, so they go out as 0 0 3 1.
            if (zeros >= 2 && b <= 3) {
                nal.append('\3');
                zeros = 0;
            }
            nal.append(static_cast<char>(b));
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return nal;
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

// Calls visit(type, header byte, payload, size) for each NAL unit of Annex B data; stops when it
// answers false.
template <class Visit>
void EachNal(const std::uint8_t* data, int size, Visit visit) {
    int i = 0;
    auto nextStart = [&](int from) {
        for (int k = from; k + 2 < size; ++k)
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
        return size;
    };
    i = nextStart(0);
    while (i < size) {
        const int begin = i + 3;
        int end = nextStart(begin);
        // Kept before end is trimmed, so that the walk resumes exactly at the next start code.
        const int next = end;
        while (end > begin && data[end - 1] == 0) --end;  // a 4-byte start code's zero
        if (begin < end && !visit(data[begin] & 0x1f, data + begin + 1, end - begin - 1)) return;
        i = next;
    }
}

}  // namespace

bool H264Repeat::Parse(const QByteArray& extradata) {
    bool parsed = false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(extradata.constData());
    EachNal(data, static_cast<int>(extradata.size()), [&](int type, const std::uint8_t* p, int n) {
        // The visitor's answer just continues or ends the walk; whether the set was usable is
        // carried by parsed. Other units before the set are passed over.
        if (type != kNalSps) return true;
        BitReader r(Unescape(p, n));
        const unsigned profile = r.Bits(8);
        r.Bits(16);  // constraint flags, level
        r.Ue();      // seq_parameter_set_id
        // Sets of these profiles carry extra chroma and bit depth fields here. Left unread, they
        // would shift every field after them.
        for (unsigned high :
             {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
            if (profile != high) continue;
            if (r.Ue() == 3) r.Bit();   // chroma_format_idc, separate_colour_plane_flag
            r.Ue();                     // bit_depth_luma_minus8
            r.Ue();                     // bit_depth_chroma_minus8
            r.Bit();                    // qpprime_y_zero_transform_bypass_flag
            if (r.Bit()) return false;  // scaling matrices
        }
        const int log2MaxFrameNum = static_cast<int>(r.Ue()) + 4;
        // With type 2 pictures are shown in decoding order and slice headers hold no order fields,
        // which is why SkipFrame writes none.
        if (r.Ue() != 2) return false;  // pic_order_cnt_type
        r.Ue();                         // max_num_ref_frames
        r.Bit();                        // gaps_in_frame_num_value_allowed_flag
        const unsigned widthMbs = r.Ue() + 1, heightMbs = r.Ue() + 1;
        // Ok is asked after the last field used and before the members are set, so a set that is
        // cut short changes neither of them.
        if (!r.Bit() || !r.Ok() || log2MaxFrameNum > 16) return false;  // frames only
        log2MaxFrameNum_ = log2MaxFrameNum;
        // A 1920x1080 picture gives 120 x 68 = 8160, its height being coded as 68 rows of 16
        // lines.
        macroblocks_ = static_cast<int>(widthMbs * heightMbs);
        parsed = true;
        return false;
    });
    return parsed;
}

QByteArray H264Repeat::Extradata(const QByteArray& extradata) const {
    BitWriter w;
    // An id of its own leaves the encoder's set in force for the encoder's slices.
    w.Ue(kSkipPps);                  // pic_parameter_set_id
    w.Ue(0);                         // seq_parameter_set_id
    // CAVLC codes skipped macroblocks as one run count, where CABAC would need a flag for each.
    w.Bit(0);                        // entropy_coding_mode_flag: CAVLC
    w.Bit(0);                        // bottom_field_pic_order_in_frame_present_flag
    w.Ue(0);                         // num_slice_groups_minus1
    w.Ue(0);                         // num_ref_idx_l0_default_active_minus1
    w.Ue(0);                         // num_ref_idx_l1_default_active_minus1
    w.Bit(0);                        // weighted_pred_flag
    w.Bits(0, 2);                    // weighted_bipred_idc
    w.Se(0);                         // pic_init_qp_minus26
    w.Se(0);                         // pic_init_qs_minus26
    w.Se(0);                         // chroma_qp_index_offset
    // Without this flag the slice header could not hold the disable_deblocking_filter_idc that
    // SkipFrame writes.
    w.Bit(1);                        // deblocking_filter_control_present_flag
    w.Bit(0);                        // constrained_intra_pred_flag
    w.Bit(0);                        // redundant_pic_cnt_present_flag
    return extradata + w.Nal(0x68);  // nal_ref_idc 3, picture parameter set
}

int H264Repeat::FrameNumber(const std::uint8_t* packet, int size) const {
    int frameNumber = -1;
    EachNal(packet, size, [&](int type, const std::uint8_t* p, int n) {
        if (type != kNalSlice && type != kNalIdr) return true;
        // EachNal passes p just past the header byte, so p[-1] is that byte.
        if ((p[-1] & 0x60) == 0) return false;  // not a reference picture
        // The fields wanted stand at the front of the slice, so the rest is not copied. If they
        // are cut short, the result stays -1.
        BitReader r(Unescape(p, std::min(n, 16)));
        r.Ue();  // first_mb_in_slice
        r.Ue();  // slice_type
        r.Ue();  // pic_parameter_set_id
        const int value = static_cast<int>(r.Bits(log2MaxFrameNum_));
        if (r.Ok()) frameNumber = value;
        return false;
    });
    return frameNumber;
}

QByteArray H264Repeat::SkipFrame(int frameNumber) const {
    BitWriter w;
    w.Ue(0);                                // first_mb_in_slice
    w.Ue(5);                                // slice_type: P, as every slice of the picture
    w.Ue(kSkipPps);                         // pic_parameter_set_id
    // Bits writes the low log2MaxFrameNum_ bits, so with a width of 4 the number 16 goes out as 0.
    w.Bits(frameNumber, log2MaxFrameNum_);  // frame_num
    w.Bit(0);                               // num_ref_idx_active_override_flag
    w.Bit(0);                               // ref_pic_list_modification_flag_l0
    // This field is present because the unit's nal_ref_idc is not 0.
    w.Bit(0);                               // adaptive_ref_pic_marking_mode_flag: sliding window
    w.Se(0);                                // slice_qp_delta
    w.Ue(1);                                // disable_deblocking_filter_idc: nothing to filter
    // A skipped macroblock infers its motion from its neighbours. The first has none and gets zero
    // motion, which carries through the picture, so the whole is a plain copy of the reference. A
    // run of 8160 takes 25 bits.
    w.Ue(macroblocks_);                     // mb_skip_run: every macroblock
    return w.Nal(0x41);                     // nal_ref_idc 2, coded slice of a non-IDR picture
}

// The bits are 10, 00, 1 and 000, which fill the byte exactly.
QByteArray Vp9ShowLastFrame() {
    // frame_marker 2, profile 0 (two bits), show_existing_frame 1, frame_to_show_map_idx 0.
    return QByteArray(1, static_cast<char>(0x88));
}

}  // namespace platform::editing::media
