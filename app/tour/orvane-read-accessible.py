#!/usr/bin/python3
# Reads a running program's accessible tree from outside, over the accessibility bus, as a screen
# reader does: every showing object with its role, name, text and value, one line each, indented by
# depth, its states in brackets (focused, busy, default, checked, read-only), and last the object that has the
# focus. A default button that is not showing is listed as "hidden default | role | name". Usage: orvane-read-accessible.py APPLICATION-NAME
# [SECONDS]. Waits up to SECONDS (10) for the application to appear on the bus; exit 2 if it does not.
#
# With --listen APPLICATION-NAME it hears instead what a reader hears as it happens: every focus, name,
# description, text, caret and selection change event the application sends, one line each as it
# arrives ("focus | role | name", "name | role | name", "description | role | description", "text |
# role | inserted text", "caret | role | name | offset", "selection | role | name", "state | role | name
# | state 0/1"), until it is stopped; a line ends in " [hidden]" when its object is not showing (itself
# or its window hidden): a reader would speak of what the user cannot see. Each focus line is followed
# by the page the object stands on, as a reader names it when the focus comes into it: "page | NAME",
# the name of the nearest named panel around the object ("page | " when there is none), then, from the
# second focus on, "from | alive" or "from | defunct": whether the object the focus before was on can
# still be asked (a reader finds what is new around the focus against it, and with that one gone
# tells only the control), or "from | itself" when the focus is told again on the object it was on
# (which a reader ignores); then, when the object has a description, "described | DESCRIPTION" (a
# reader says it after the control). The line "listening" says that it hears from then on.
#
# With --set-text APPLICATION-NAME ROLE NAME TEXT it does what a reader's user does to change a field:
# the first showing object of the role whose name starts with NAME has its text set through its
# editable-text interface; it prints "set-text: True" or "set-text: False" (as the interface answered),
# then "text: " and the field's text afterwards. With --action APPLICATION-NAME ROLE NAME ACTION it does
# the named action ("Press", "ShowMenu", ...) of such an object and prints "action: True" or "action:
# False" once the call has returned; with --press-item APPLICATION-NAME ROLE NAME ITEM it does the Press
# of the item of such an object's list (a combo box's) whose name starts with ITEM, the same way. With
# --extents APPLICATION-NAME ROLE NAME it prints "extents: X Y WIDTH HEIGHT", where such an object lies on
# the screen; with --name APPLICATION-NAME ROLE NAME it prints "name: " and such an object's whole name on
# one line (line breaks as blanks), then "text: " and its whole text the same way.
#
# With --ask-all it asks every application on the bus what a reader asks first, its name, how many
# windows it has and its attributes, and prints one line for each: "application | PID | NAME | children N" when it
# answered, "application | PID | ? | error: WHY" when it did not (a process that is on the bus but does
# not answer, such as "The process appears to be hung", or a timeout). PID is the process's, as the bus
# knows it (-1 when the bus does not say).
#
# With --connections it asks the session bus, and the accessibility bus whose address the session bus's
# org.a11y.Bus gives, for every connection they hold, with the credentials the bus daemon took from its
# socket: one line each, "connection | BUS | UNIQUE-NAME | uid UID | pid PID" (BUS "session" or
# "accessibility"; UID and PID -1 when the daemon does not say, a connection gone before it was asked),
# each bus's list after its "address | BUS | ADDRESS" line, or "no bus | BUS | WHY".
import sys
import time

import pyatspi


def find_application(name, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def text_of(obj):
    try:
        text = obj.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def value_of(obj):
    try:
        return "%g" % obj.queryValue().currentValue
    except NotImplementedError:
        return ""


def clean(s, limit=70):
    s = (s or "").replace("\n", " ").replace("\r", " ")
    return s if len(s) <= limit else s[:limit] + "..."


def walk(obj, depth, out, focus):
    states = obj.getState()
    if not states.contains(pyatspi.STATE_SHOWING):
        if states.contains(pyatspi.STATE_IS_DEFAULT):
            out.append("hidden default | %s | %s" % (obj.getRoleName(), clean(obj.name)))
        return
    role = obj.getRoleName()
    line = "%s%s | %s" % ("  " * depth, role, clean(obj.name))
    text = text_of(obj)
    if text and text != obj.name:
        line += " | text: " + clean(text)
    value = value_of(obj)
    if value and role in ("progress bar", "scroll bar", "slider"):
        line += " | value: " + value
    extra = []
    if states.contains(pyatspi.STATE_FOCUSED):
        extra.append("focused")
        focus.append("%s | %s" % (role, clean(obj.name)))
    if states.contains(pyatspi.STATE_BUSY):
        extra.append("busy")
    if states.contains(pyatspi.STATE_IS_DEFAULT):
        extra.append("default")
    if states.contains(pyatspi.STATE_CHECKED):
        extra.append("checked")
    if role in ("text", "password text") and not states.contains(pyatspi.STATE_EDITABLE):
        extra.append("read-only")
    if obj.description and obj.description != obj.name:
        line += " | description: " + clean(obj.description)
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            extra.append("labelled by " + clean(relation.getTarget(0).name, 30))
    if extra:
        line += " [" + ", ".join(extra) + "]"
    out.append(line)
    if role == "combo box":
        # A combo box's items, as a reader offers them.
        items = []
        for i in range(obj.childCount):
            menu = obj.getChildAtIndex(i)
            for j in range(menu.childCount if menu else 0):
                item = menu.getChildAtIndex(j)
                if item is not None and item.name:
                    items.append(item.name)
        out.append("%s  items: %s" % ("  " * depth, ", ".join(items)))
        return
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out, focus)


def page_of(obj):
    """The name of the nearest named panel around the object, or ""."""
    parent = obj.parent
    while parent is not None and parent.getRole() != pyatspi.ROLE_APPLICATION:
        if parent.getRole() == pyatspi.ROLE_PANEL and parent.name:
            return parent.name
        parent = parent.parent
    return ""


def alive(obj):
    """Whether the object is still there to be asked, as a reader finds its last focus."""
    # Asked afresh from the program, not from what the bus library keeps of it.
    try:
        obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return not obj.getState().contains(pyatspi.STATE_DEFUNCT)
    except Exception:
        return False


def listen(name):
    last_focus = []

    def heard(event):
        page = ""
        try:
            if event.host_application is None or event.host_application.name != name:
                return
            source = event.source
            role = source.getRoleName()
            if event.type.startswith("object:state-changed:focused"):
                if event.detail1 != 1:
                    return
                line = "focus | %s | %s" % (role, clean(source.name))
                page = "\npage | " + clean(page_of(source), 200)
                # A reader tells what is new around the focus against the object it was on: that one
                # must still be there when it is asked.
                # A focus told again on the object a reader is on already tells it nothing (Orca
                # ignores it): "from | itself".
                if last_focus:
                    page += "\nfrom | " + ("itself" if last_focus[0] == source else
                                           "alive" if alive(last_focus[0]) else "defunct")
                if source.description:
                    page += "\ndescribed | " + clean(source.description, 200)
                last_focus[:] = [source]
            elif event.type.startswith("object:state-changed:"):
                state = event.type.split(":")[-1]
                line = "state | %s | %s | %s %d" % (role, clean(source.name), state, event.detail1)
                # An object's going is told once it has gone.
                if state in ("showing", "visible") and event.detail1 == 0:
                    print(line, flush=True)
                    return
            elif event.type.startswith("object:property-change:accessible-name"):
                line = "name | %s | %s" % (role, clean(source.name))
            elif event.type.startswith("object:property-change:accessible-description"):
                line = "description | %s | %s" % (role, clean(source.description))
            elif event.type.startswith("object:text-changed:"):
                line = "text | %s | %s" % (role, clean(str(event.any_data)))
            elif event.type.startswith("object:text-caret-moved"):
                line = "caret | %s | %s | %d" % (role, clean(source.name), event.detail1)
            elif event.type.startswith("object:text-selection-changed"):
                line = "selection | %s | %s" % (role, clean(source.name))
            else:
                return
            if not source.getState().contains(pyatspi.STATE_SHOWING):
                line += " [hidden]"
            line += page
        except Exception as error:  # an object gone before it was asked: the event tells nothing
            line = "gone | %s" % clean(str(error))
        print(line, flush=True)

    pyatspi.Registry.registerEventListener(heard, "object:state-changed",
                                           "object:property-change:accessible-name",
                                           "object:property-change:accessible-description",
                                           "object:text-changed", "object:text-caret-moved",
                                           "object:text-selection-changed")
    print("listening", flush=True)
    pyatspi.Registry.start()
    return 0


def find_showing(obj, role, name):
    states = obj.getState()
    if not states.contains(pyatspi.STATE_SHOWING):
        return None
    if obj.getRoleName() == role and (obj.name or "").startswith(name):
        return obj
    if obj.getRoleName() == "combo box":
        return None
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        found = find_showing(child, role, name) if child is not None else None
        if found is not None:
            return found
    return None


def item_of(obj, name):
    """The first item of the object's lists whose name starts with the name, or None."""
    for i in range(obj.childCount):
        menu = obj.getChildAtIndex(i)
        for j in range(menu.childCount if menu else 0):
            item = menu.getChildAtIndex(j)
            if item is not None and item.name and item.name.startswith(name):
                return item
    return None


def act(kind, app_name, role, name, argument):
    app = find_application(app_name, 10.0)
    if app is None:
        print("no application %s on the accessibility bus" % app_name)
        return 2
    target = None
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        target = find_showing(window, role, name) if window is not None else None
        if target is not None:
            break
    if target is None:
        print("no showing %s named %s" % (role, name))
        return 3
    if kind == "--name":
        print("name: " + clean(target.name, sys.maxsize))
        print("text: " + clean(text_of(target), sys.maxsize))
        return 0
    if kind == "--extents":
        x, y, width, height = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("extents: %d %d %d %d" % (x, y, width, height))
        return 0
    if kind == "--press-item":
        item = item_of(target, argument)
        if item is None:
            print("no item %s" % argument)
            return 3
        target, argument = item, "Press"
    if kind == "--set-text":
        try:
            done = bool(target.queryEditableText().setTextContents(argument))
        except NotImplementedError:
            done = False
        print("set-text: %s" % done)
        print("text: " + text_of(target))
        return 0
    actions = target.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == argument:
            print("action: %s" % bool(actions.doAction(i)), flush=True)
            return 0
    print("no action %s" % argument)
    return 3


def ask_all():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            pid = app.get_process_id()
        except Exception:
            pid = -1
        try:
            app.getAttributes()  # never cached: the application itself answers
            name, count = app.name, app.childCount
            # The library answers -1 for a number it could not learn, without an error of its own.
            if count < 0:
                raise RuntimeError("no answer (its number of children is unknown)")
            line = "%s | children %d" % (name, count)
        except Exception as error:
            line = "? | error: %s" % clean(str(error), 200)
        print("application | %d | %s" % (pid, line), flush=True)
    return 0


def connections():
    from gi.repository import Gio, GLib

    def listed(bus, name, address):
        print("address | %s | %s" % (name, address), flush=True)
        def call(method, arguments):
            return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                 arguments, None, Gio.DBusCallFlags.NONE, 10000, None).unpack()
        for unique in sorted(n for n in call("ListNames", None)[0] if n.startswith(":")):
            try:
                credentials = call("GetConnectionCredentials", GLib.Variant("(s)", (unique,)))[0]
            except GLib.Error:
                credentials = {}
            print("connection | %s | %s | uid %d | pid %d" % (name, unique, credentials.get("UnixUserID", -1),
                                                                credentials.get("ProcessID", -1)), flush=True)

    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        listed(session, "session", Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None))
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
                                    Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
    except GLib.Error as error:
        print("no bus | session | %s" % clean(error.message, 200))
        return 0
    try:
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        listed(Gio.DBusConnection.new_for_address_sync(address, flags, None, None), "accessibility", address)
    except GLib.Error as error:
        print("no bus | accessibility | %s" % clean(error.message, 200))
    return 0


def main():
    if sys.argv[1] == "--ask-all":
        return ask_all()
    if sys.argv[1] == "--connections":
        return connections()
    if sys.argv[1] == "--listen":
        return listen(sys.argv[2])
    if sys.argv[1] in ("--set-text", "--action", "--press-item", "--extents", "--name"):
        return act(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else "")
    name = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    app = find_application(name, seconds)
    if app is None:
        print("no application %s on the accessibility bus" % name)
        return 2
    out, focus = [], []
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None:
            walk(window, 0, out, focus)
    print("\n".join(out))
    print("focus: " + (focus[-1] if focus else "(none)"))
    return 0


sys.exit(main())
