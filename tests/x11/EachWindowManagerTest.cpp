// Each window manager the window tests run under, as X11TestServer starts it:
// it manages the screen by the time the start returns, manages a window mapped
// right after, and leaves no process behind once stopped.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "X11Session.h"

namespace orb {
namespace {

using test::X11Session;
using test::X11TestServer;
using WM = X11TestServer::WindowManager;

xcb_atom_t atomOn(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The first 32-bit value of a window's property, 0 when it has none (or the window is gone).
std::uint32_t cardinalOf(xcb_connection_t* c, xcb_window_t w, const char* property) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atomOn(c, property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    std::uint32_t value = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return value;
}

std::string commandOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

const char* executableOf(WM which) {
    switch (which) {
    case WM::openbox: return "openbox";
    case WM::i3: return "i3";
    case WM::xfwm4: return "xfwm4";
    case WM::kwin: return "kwin_x11";
    case WM::mutter: return "mutter";
    }
    return "";
}

// A plain top-level window of another client, as any application maps one.
class PlainClient {
public:
    PlainClient() {
        c_ = xcb_connect(X11Session::server().display().c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        id_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, root_, 200, 200, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const char title[] = "plain";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
    }
    ~PlainClient() { xcb_disconnect(c_); }

    void map() {
        xcb_map_window(c_, id_);
        xcb_flush(c_);
    }
    xcb_connection_t* connection() const { return c_; }
    xcb_window_t id() const { return id_; }
    // NormalState (1) once the window manager manages it and shows it.
    std::uint32_t wmState() const { return cardinalOf(c_, id_, "WM_STATE"); }
    xcb_window_t parent() const {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, id_), nullptr);
        const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        std::free(tree);
        return parent;
    }
    xcb_window_t root() const { return root_; }
    std::uint32_t resourceBase(std::uint32_t id) const { return id & ~xcb_get_setup(c_)->resource_id_mask; }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t id_ = 0;
};

class EachWindowManager : public ::testing::TestWithParam<WM> {
protected:
    void TearDown() override { X11Session::server().stopWindowManager(); }
};

TEST_P(EachWindowManager, ManagesTheScreenAWindowMappedRightAfterAndLeavesNothingBehind) {
    X11TestServer& server = X11Session::server();
    ASSERT_EQ(server.ownerOf("WM_S0"), 0u) << "no window manager yet";
    ASSERT_TRUE(server.startWindowManager(GetParam()));
    PlainClient client;
    client.map();

    // Its selection and its check window, made on the same connection: its own, not one left behind.
    const std::uint32_t owner = server.ownerOf("WM_S0");
    ASSERT_NE(owner, 0u);
    const std::uint32_t check = cardinalOf(client.connection(), client.root(), "_NET_SUPPORTING_WM_CHECK");
    ASSERT_NE(check, 0u);
    EXPECT_EQ(cardinalOf(client.connection(), check, "_NET_SUPPORTING_WM_CHECK"), check);
    EXPECT_EQ(client.resourceBase(check), client.resourceBase(owner));

    EXPECT_TRUE(X11TestServer::waitFor([&] { return client.wmState() == 1; }))
        << X11TestServer::nameOf(GetParam()) << " manages a window mapped once it has started; WM_STATE "
        << client.wmState();
    const xcb_window_t parent = client.parent();
    std::printf("%s: the window's parent is %s\n", X11TestServer::nameOf(GetParam()),
                parent == client.root() ? "the root (no frame)" : "a frame");

    // Itself among its processes (the test's control), then none of them once stopped.
    const std::vector<pid_t> running = server.windowManagerProcesses();
    std::vector<std::string> names;
    for (pid_t pid : running) names.push_back(commandOf(pid));
    EXPECT_NE(std::find(names.begin(), names.end(), executableOf(GetParam())), names.end())
        << ::testing::PrintToString(names);
    server.stopWindowManager();
    EXPECT_EQ(server.ownerOf("WM_S0"), 0u);
    // Nor anything that learnt of this display from it (a service a session bus started for it, say):
    // nothing else of this test has it in its environment.
    names.clear();
    std::set<pid_t> left;
    for (pid_t pid : server.windowManagerProcesses()) left.insert(pid);
    for (pid_t pid : X11TestServer::processesWithEnvironment("DISPLAY=" + server.display())) left.insert(pid);
    for (pid_t pid : left) names.push_back(commandOf(pid) + " " + std::to_string(pid));
    EXPECT_TRUE(names.empty()) << "left running: " << ::testing::PrintToString(names);
}

// An input-only window of the root's, mapped along the screen's right edge (at most 3 pixels wide).
bool inputOnlyAlongTheRightEdge(xcb_connection_t* c, xcb_window_t root) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return false;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    bool found = false;
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
        found = a && g && a->_class == XCB_WINDOW_CLASS_INPUT_ONLY && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                g->width <= 3 && g->x + g->width == 1920 && g->height > 540;
        std::free(a);
        std::free(g);
    }
    std::free(tree);
    return found;
}

// The lines given for KWin are its kwinrc: a screen-edge action makes it watch that edge.
TEST(KwinConfiguration, TheLinesGivenAreItsKwinrc) {
    X11TestServer& server = X11Session::server();
    PlainClient client;
    ASSERT_TRUE(server.startWindowManager(WM::kwin));
    EXPECT_FALSE(inputOnlyAlongTheRightEdge(client.connection(), client.root())) << "no edge action by default";
    server.stopWindowManager();

    ASSERT_TRUE(server.startWindowManager(WM::kwin, "[ElectricBorders]\nRight=ShowDesktop\n"));
    EXPECT_TRUE(X11TestServer::waitFor([&] { return inputOnlyAlongTheRightEdge(client.connection(), client.root()); },
                                       std::chrono::seconds(10)));
    server.stopWindowManager();
}

TEST(WindowManagerConfiguration, OnlyI3AndKwinTakeLines) {
    X11TestServer& server = X11Session::server();
    for (WM which : {WM::openbox, WM::xfwm4, WM::mutter}) {
        EXPECT_FALSE(server.startWindowManager(which, "anything\n")) << X11TestServer::nameOf(which);
        EXPECT_FALSE(server.windowManagerRunning());
        server.stopWindowManager();
    }
}

INSTANTIATE_TEST_SUITE_P(X11, EachWindowManager, ::testing::Values(WM::openbox, WM::i3, WM::xfwm4, WM::kwin, WM::mutter),
                         test::windowManagerName);

}  // namespace
}  // namespace orb
