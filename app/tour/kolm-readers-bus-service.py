# The stand-in for the service of a user's session bus that tells where the accessibility bus is: it
# owns "org.a11y.Bus" on the session bus it is started on, answers GetAddress with the text of the
# file it is given (read at each call), says that a reader is on or off as told, and writes down each
# call it is asked into the calls file. Prints "owned" once it holds the name.
# Usage: kolm-readers-bus-service.py ADDRESS-FILE 1|0 CALLS-FILE
import sys
from gi.repository import Gio, GLib
address_file, enabled, calls = sys.argv[1], sys.argv[2] == '1', sys.argv[3]
xml = '''<node>
 <interface name="org.a11y.Bus"><method name="GetAddress"><arg type="s" direction="out"/></method></interface>
 <interface name="org.a11y.Status"><property name="IsEnabled" type="b" access="read"/>
  <property name="ScreenReaderEnabled" type="b" access="read"/></interface>
</node>'''
def note(what):
    with open(calls, 'a') as f:
        f.write(what + '\n')
def call(connection, sender, path, interface, method, parameters, invocation):
    note(method)
    with open(address_file) as f:
        invocation.return_value(GLib.Variant('(s)', (f.read(),)))
def get(connection, sender, path, interface, name):
    note('Get ' + name)
    return GLib.Variant('b', enabled)
connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
for interface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
    connection.register_object('/org/a11y/bus', interface, call, get, None)
def owned(connection, name):
    print('owned', flush=True)
Gio.bus_own_name_on_connection(connection, 'org.a11y.Bus', Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
