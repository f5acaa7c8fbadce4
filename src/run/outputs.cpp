#include "run/outputs.hpp"

#include <vector>

namespace tarno {

ProBoardOutputs Outputs;

void PutOutputsInPlace() {
    std::vector<host::StagedFile*> order;
    if (Outputs.Groups) order.push_back(&*Outputs.Groups);
    if (Outputs.Areas) order.push_back(&*Outputs.Areas);
    host::PutInPlace(order);
    Outputs = ProBoardOutputs{};
}

void DiscardOutputs() noexcept { Outputs = ProBoardOutputs{}; }

}  // namespace tarno
