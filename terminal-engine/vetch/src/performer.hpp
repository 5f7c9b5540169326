// The parser's performer: reads each parsed sequence, applies defaults and
// limits to its parameters and calls one handler operation, or writes a
// debug line under "vetch::ansi" when the sequence is not one it knows.
// Built afresh for every parser call.
#pragma once

#include "vetch/handler.hpp"
#include "vetch/parser.hpp"
#include "vetch/processor.hpp"

namespace vetch::ansi {

class Performer final : public Perform {
public:
    Performer(ProcessorState& state, Handler& handler) : state_(state), handler_(handler) {}

    void print(char32_t c) override;
    void print_ascii(std::string_view run) override;
    void execute(uint8_t byte) override;
    void csi_dispatch(const params::Params& params, std::span<const uint8_t> intermediates,
                      bool ignore, char action) override;
    void esc_dispatch(std::span<const uint8_t> intermediates, bool ignore, uint8_t byte) override;
    void hook(const params::Params& params, std::span<const uint8_t> intermediates, bool ignore,
              char action) override;
    void put(uint8_t byte) override;
    void unhook() override;
    void osc_dispatch(std::span<const std::string_view> params, bool bell_terminated) override;
    bool stop_requested() override { return stop_; }

private:
    void start_sync();
    void sgr(const params::Params& params);
    void repeat(std::size_t count);

    ProcessorState& state_;
    Handler& handler_;
    bool stop_ = false;
};

// The OSC half of the dispatch (osc.cpp).
void dispatch_osc(Handler& handler, std::span<const std::string_view> params, bool bell_terminated);

}  // namespace vetch::ansi
