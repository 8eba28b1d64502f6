// The desktop app with the local API on a port of the test's choosing; everything
// else is the product's own start-up.
#include "app/process.hpp"
#include "app/run_app.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    corvila::prepare_process();
    const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
    corvila::run_app(corvila::AppOptions{.port = port});
}
