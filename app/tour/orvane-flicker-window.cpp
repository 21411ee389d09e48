// orvane-flicker-window: a window that paints itself all the time, as a program at work does, for the
// tests of the desktop driver's pictures. Each frame fills the whole window with one colour, black and
// white in turn; a picture that shows both colours was taken half-way through a frame.
//
// With --mark WxH it paints only a mark of that size near its top left corner, in a colour of its own
// at every frame, over a grey window: a text cursor's blink when the mark is a thin line.
//
// Like a toolkit, it waits for the display to have taken each frame before it draws the next, so a
// held process leaves nothing queued behind it. It runs until it is killed or the display goes.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    unsigned markWidth = 0, markHeight = 0;
    if (argc == 3 && strcmp(argv[1], "--mark") == 0) {
        if (sscanf(argv[2], "%ux%u", &markWidth, &markHeight) != 2 || markWidth == 0 || markHeight == 0) {
            fprintf(stderr, "orvane-flicker-window: --mark takes WIDTHxHEIGHT\n");
            return 2;
        }
    } else if (argc != 1) {
        fprintf(stderr, "usage: orvane-flicker-window [--mark WIDTHxHEIGHT]\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "orvane-flicker-window: cannot open the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint16_t width = 600, height = 360;
    const xcb_window_t window = xcb_generate_id(connection);
    // Around a mark the display keeps the window grey by itself.
    const uint32_t values[] = {markWidth ? 0x808080u : screen->black_pixel};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const char title[] = "flicker";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(strlen(title)), title);
    // Its class is its name, which is how the desktop driver finds a program's windows.
    const char windowClass[] = "orvane-flicker-window\0orvane-flicker-window";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof windowClass, windowClass);
    xcb_map_window(connection, window);
    const xcb_gcontext_t black = xcb_generate_id(connection);
    const xcb_gcontext_t white = xcb_generate_id(connection);
    const uint32_t blackValues[] = {screen->black_pixel};
    const uint32_t whiteValues[] = {screen->white_pixel};
    xcb_create_gc(connection, black, window, XCB_GC_FOREGROUND, blackValues);
    xcb_create_gc(connection, white, window, XCB_GC_FOREGROUND, whiteValues);
    const xcb_rectangle_t whole = {0, 0, width, height};
    const xcb_rectangle_t mark = {40, 40, static_cast<uint16_t>(markWidth), static_cast<uint16_t>(markHeight)};
    for (unsigned long frame = 0;; ++frame) {
        if (markWidth) {
            // A colour not shown before, for as long as a picture could take (the grey left out).
            const uint32_t colour[] = {static_cast<uint32_t>(frame % 0x7fffff)};
            xcb_change_gc(connection, white, XCB_GC_FOREGROUND, colour);
            xcb_poly_fill_rectangle(connection, window, white, 1, &mark);
        } else {
            xcb_poly_fill_rectangle(connection, window, frame % 2 ? white : black, 1, &whole);
        }
        // A round trip: the frame has been drawn before the next one is sent.
        xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        if (!reply)
            return 0; // the display has gone
        free(reply);
    }
}
