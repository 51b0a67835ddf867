/*
 * Starts the orb with the build's bundle identifier and executable name.
 */
#include "app/OrbMain.h"

int main(int argc, char** argv) {
    orb::runOrb({ORB_BUNDLE_IDENTIFIER, ORB_EXECUTABLE_NAME}, argc, argv);
}
