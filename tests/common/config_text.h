/* The text of a configuration file ("config.txt") for the tests, in the
 * form the player writes it: the XML declaration, a blank line, the root
 * with its version, one tab-indented line per field in the player's order,
 * CR LF line ends. Values are written as given (no escaping): the tests'
 * paths are plain. */
#ifndef ORVO_TEST_CONFIG_TEXT_H
#define ORVO_TEST_CONFIG_TEXT_H

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace orvo_test {

inline const char kConfigHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<cfg version=\"0.1\">\r\n";

/* A whole file around body, its field lines. */
inline std::string config_document(const std::string &body)
{
    return kConfigHead + body + "</cfg>\r\n";
}

/* One field's line. */
inline std::string config_line(const std::string &name, const std::string &value)
{
    return "\t<" + name + ">" + value + "</" + name + ">\r\n";
}

/* The fields a test sets, written in the player's order whatever order
 * they were set in; a field not set is not written. */
class ConfigText {
public:
    ConfigText &set(const std::string &name, const std::string &value)
    {
        for (auto &field : fields_) {
            if (field.first == name) {
                field.second = value;
                return *this;
            }
        }
        auto at = fields_.begin();
        while (at != fields_.end() && rank(at->first) <= rank(name))
            ++at;
        fields_.insert(at, {name, value});
        return *this;
    }

    std::string text() const
    {
        std::string body;
        for (const auto &field : fields_)
            body += config_line(field.first, field.second);
        return config_document(body);
    }

private:
    static size_t rank(const std::string &name)
    {
        static const char *const order[] = {"vol",  "skin_play", "skin_list",    "display_off_timeout", "lang",
                                            "playback_order", "font", "library_path", "debug"};
        size_t i = 0;
        while (i < sizeof order / sizeof order[0] && name != order[i])
            i++;
        return i;
    }

    std::vector<std::pair<std::string, std::string>> fields_;
};

/* The configuration of a player under test: the display stays on and
 * tracks play in normal order (a track played out is not followed by a
 * random one), at volume 30, with library as the library folder. */
inline ConfigText test_config(const std::string &library)
{
    return ConfigText()
        .set("vol", "30")
        .set("display_off_timeout", "0")
        .set("playback_order", "normal")
        .set("library_path", library);
}

/* What the player saves when nothing was changed: its defaults, the library
 * folder "/usr" where that can be read. */
inline ConfigText default_config()
{
    return ConfigText()
        .set("vol", "30")
        .set("skin_play", "skins/Aqua_Ver0.4.zip")
        .set("skin_list", "skins/Aqua_Ver0.4.zip")
        .set("display_off_timeout", "30")
        .set("lang", "ko")
        .set("playback_order", "shuffle")
        .set("font", "KestilAquaEJ.ttf")
        .set("library_path", access("/usr", R_OK | X_OK) == 0 ? "/usr" : "")
        .set("debug", "0");
}

}  // namespace orvo_test

#endif
