/*
 * Maps ISO numeric country codes to flag image paths by binary search over a static table sorted
 * by code, and reads the bundled calling-code file into a lowercase country-name map.
 * localCallingCode takes the country of the local time zone, turns it into the toolkit's English
 * country name and looks that up in the map, so it rereads the file on every call. Both lookups
 * read Qt resources, which exist only after initCountryResources has registered them; before that,
 * flagPath still returns paths but they point at nothing, and callingCodeMap returns an empty map.
 */
#include "countrydata.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTextStream>
#include <QTimeZone>

#include <algorithm>
#include <iterator>

namespace {

// One row of the flag table: a numeric country code and the name that goes into the resource file
// name.
struct FlagEntry {
    int code;
    const char *name;
};

// Sorted by code. The names are the resource names as shipped, misspellings
// included; 175 (Mayotte) shares Martinique's flag.
const FlagEntry kFlags[] = {
    {4, "afghanistan"},
    {8, "albania"},
    {10, "antarctica"},
    {12, "algeria"},
    {20, "andorra"},
    {24, "angola"},
    {28, "antigua_and_barbuda"},
    {31, "azerbaijan"},
    {32, "argentina"},
    {36, "australia"},
    {40, "austria"},
    {44, "bahamas"},
    {48, "bahrain"},
    {50, "bangladesh"},
    {51, "armenia"},
    {52, "barbados"},
    {56, "belgium"},
    {64, "bhutan"},
    {68, "bolivia"},
    {70, "bosnia"},
    {72, "botswana"},
    {76, "brazil"},
    {84, "belize"},
    {90, "soloman_islands"},
    {92, "british_virgin_islands"},
    {96, "brunei"},
    {100, "bulgaria"},
    {104, "myanmar"},
    {108, "burundi"},
    {112, "belarus"},
    {116, "cambodia"},
    {120, "cameroon"},
    {124, "canada"},
    {132, "cape_verde"},
    {136, "cayman_islands"},
    {140, "central_african_republic"},
    {144, "sri_lanka"},
    {148, "chad"},
    {152, "chile"},
    {156, "china"},
    {158, "taiwan"},
    {170, "colombia"},
    {174, "comoros"},
    {175, "martinique"},
    {178, "republic_of_the_congo"},
    {180, "democratic_republic_of_the_congo"},
    {184, "cook_islands"},
    {188, "costa_rica"},
    {191, "croatia"},
    {192, "cuba"},
    {196, "cyprus"},
    {203, "czech_republic"},
    {204, "benin"},
    {208, "denmark"},
    {212, "dominica"},
    {214, "dominican_republic"},
    {218, "ecuador"},
    {222, "el_salvador"},
    {226, "equatorial_guinea"},
    {231, "ethiopia"},
    {232, "eritrea"},
    {233, "estonia"},
    {234, "faroe_islands"},
    {238, "falkland_islands"},
    {242, "fiji"},
    {246, "finland"},
    {250, "france"},
    {258, "french_polynesia"},
    {262, "djibouti"},
    {266, "gabon"},
    {268, "georgia"},
    {270, "gambia"},
    {276, "germany"},
    {288, "ghana"},
    {292, "gibraltar"},
    {296, "kiribati"},
    {300, "greece"},
    {304, "greenland"},
    {308, "grenada"},
    {320, "guatemala"},
    {324, "guinea"},
    {328, "guyana"},
    {332, "haiti"},
    {340, "honduras"},
    {344, "hong_kong"},
    {348, "hungary"},
    {356, "india"},
    {360, "indonesia"},
    {364, "iran"},
    {368, "iraq"},
    {372, "ireland"},
    {376, "israel"},
    {380, "italy"},
    {384, "cote_divoire"},
    {388, "jamaica"},
    {392, "japan"},
    {398, "kazakhstan"},
    {400, "jordan"},
    {404, "kenya"},
    {408, "south_korea"},
    {410, "north_korea"},
    {414, "kuwait"},
    {417, "kyrgyzstan"},
    {418, "laos"},
    {422, "lebanon"},
    {426, "lesotho"},
    {428, "latvia"},
    {430, "liberia"},
    {434, "libya"},
    {438, "liechtenstein"},
    {440, "lithuania"},
    {442, "luxembourg"},
    {446, "macao"},
    {450, "madagascar"},
    {454, "malawi"},
    {458, "malaysia"},
    {462, "maldives"},
    {466, "mali"},
    {470, "malta"},
    {474, "martinique"},
    {478, "mauritania"},
    {480, "mauritius"},
    {484, "mexico"},
    {492, "monaco"},
    {496, "mongolia"},
    {498, "moldova"},
    {499, "of_montenegro"},
    {500, "montserrat"},
    {504, "morocco"},
    {508, "mozambique"},
    {512, "oman"},
    {516, "namibia"},
    {520, "nauru"},
    {524, "nepal"},
    {528, "netherlands"},
    {533, "aruba"},
    {540, "new_caledonia"},
    {548, "vanuatu"},
    {554, "new_zealand"},
    {558, "nicaragua"},
    {562, "niger"},
    {566, "nigeria"},
    {570, "niue"},
    {578, "norway"},
    {583, "micronesia"},
    {584, "marshall_islands"},
    {585, "palau"},
    {586, "pakistan"},
    {591, "panama"},
    {598, "papua_new_guinea"},
    {600, "paraguay"},
    {604, "peru"},
    {608, "philippines"},
    {612, "pitcairn_islands"},
    {616, "poland"},
    {620, "portugal"},
    {624, "guinea_bissau"},
    {626, "timor_leste"},
    {630, "puerto_rico"},
    {634, "qatar"},
    {642, "romania"},
    {643, "russian_federation"},
    {646, "rwanda"},
    {652, "saint_barthelemy"},
    {654, "saint_helena"},
    {659, "saint_kitts_and_nevis"},
    {660, "anguilla"},
    {662, "saint_lucia"},
    {666, "saint_pierre"},
    {670, "saint_vicent_and_the_grenadines"},
    {674, "san_marino"},
    {678, "sao_tome_and_principe"},
    {682, "saudi_arabia"},
    {686, "senegal"},
    {688, "serbia"},
    {690, "seychelles"},
    {694, "sierra_leone"},
    {702, "singapore"},
    {703, "slovakia"},
    {704, "vietnam"},
    {705, "slovenia"},
    {706, "somalia"},
    {710, "south_africa"},
    {716, "zimbabuwe"},
    {724, "spain"},
    {728, "south_sudan"},
    {729, "sudan"},
    {740, "suriname"},
    {752, "sweden"},
    {756, "switzerland"},
    {760, "syria"},
    {762, "tajikistan"},
    {764, "thailand"},
    {768, "togo"},
    {772, "tokelau"},
    {776, "tonga"},
    {780, "trinidad_and_tobago"},
    {784, "uae"},
    {788, "tunisia"},
    {792, "turkey"},
    {795, "turkmenistan"},
    {796, "turks_and_caicos_islands"},
    {798, "tuvalu"},
    {800, "uganda"},
    {804, "ukraine"},
    {818, "egypt"},
    {826, "united_kingdom"},
    {833, "isleof_man"},
    {834, "tanzania"},
    {840, "united_states_of_america"},
    {850, "us_virgin_islands"},
    {854, "burkina_faso"},
    {858, "uruguay"},
    {860, "uzbekistan"},
    {862, "venezuela"},
    {876, "wallis_and_futuna"},
    {882, "samoa"},
    {887, "yemen"},
    {894, "zambia"},
};

} // namespace

// Returns the resource path for a country code, or a null QString when the table has no row for
// it.
QString flagPath(int countryCode)
{
    // lower_bound relies on kFlags staying sorted by ascending code; a row out of order can make
    // nearby codes miss. For 50 it stops on {50, "bangladesh"}. For 5 it stops on the row for 8,
    // and for 900 it stops at the end.
    const auto it = std::lower_bound(std::begin(kFlags), std::end(kFlags), countryCode,
                                     [](const FlagEntry &e, int code) { return e.code < code; });
    // Both misses above end here: 900 reaches the end, and 5 lands on code 8, which does not equal
    // 5.
    if (it == std::end(kFlags) || it->code != countryCode)
        return QString();
    // For 50 this builds ":/flags/flags/flag_bangladesh.png". Two codes that share a name, such as
    // 175 and 474, give the same path.
    return QStringLiteral(":/flags/flags/flag_") + QLatin1String(it->name) + QStringLiteral(".png");
}

QMap<QString, int> callingCodeMap()
{
    // If the file cannot be opened, this map is returned empty, and localCallingCode then answers
    // -1 for every country.
    QMap<QString, int> codes;
    QFile file(QStringLiteral(":/misc/country_calling_code_map.txt"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        // Decodes the file as UTF-8 whatever the system locale is, so names with non-ASCII letters
        // read the same on every machine.
        in.setCodec("UTF-8");
        while (!in.atEnd()) {
            // split always yields at least one element, even for an empty line, so at(0) below is
            // always valid.
            const QStringList parts = in.readLine().split(QLatin1Char(','));
            QString name = parts.at(0);
            // Quotes are removed anywhere in the name, not only at its ends.
            name.remove(QLatin1Char('"'));
            // A line with no comma gets value(1) as an empty string, which toInt turns into 0. An
            // empty line stores the key "" with 0. A name that repeats is overwritten by its last
            // line, because insert replaces the value.
            codes.insert(name.simplified().toLower(), parts.value(1).toInt(nullptr, 10));
        }
    }
    return codes;
}

int localCallingCode()
{
    // Names in the file are written without blanks, so only the toolkit's one-word
    // country names can match; that is how the shipped map has always behaved.
    const QLocale::Country country = QDateTime::currentDateTime().timeZone().country();
    // For a Bangladesh time zone the name is "Bangladesh", lowercased to "bangladesh". Any name
    // the map lacks yields the default -1.
    return callingCodeMap().value(QLocale::countryToString(country).toLower(), -1);
}

void initCountryResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this plain global function
    // that main() and tests call.
    Q_INIT_RESOURCE(countrydata);
}
