/*
 * Builds the sandbox's registry over files in `dir`, which is declared before `reg` and so exists
 * when places() runs.
 */
#include "config/files.hpp"
#include "support/registry_fixtures.hpp"

namespace sorvendale::testing {

StandInSandbox::StandInSandbox() : reg(stand_in_registry(places())) {}

StandInSandbox::~StandInSandbox() = default;

StandInPlaces StandInSandbox::places() const {
    return StandInPlaces{store_file(), autostart_dir(), write_atomic};
}

}  // namespace sorvendale::testing
