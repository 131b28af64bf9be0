/*
 * Writes the native request answer as a JSON object with the keys csr and tutSign.
 */
#include "model/CsrResult.h"

json_fields::Json CsrResult::toJson() const
{
    json_fields::Json object = json_fields::Json::object();
    object["csr"] = json_fields::toJson(csr);
    object["tutSign"] = json_fields::toJson(tutSign);
    return object;
}
