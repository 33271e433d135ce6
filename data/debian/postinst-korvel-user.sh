# postinst, configure: the system user and group korvel-mqtt.service runs
# as. The group also gets read and write on the launchers' nodes through the
# udev rule, so this comes before the rules are reloaded.
if ! getent group korvel >/dev/null; then
    groupadd --system korvel
fi
if ! getent passwd korvel >/dev/null; then
    useradd --system --gid korvel --home-dir /var/lib/korvel --no-create-home \
        --shell /usr/sbin/nologin --comment "Korvel MQTT bridge" korvel
fi
