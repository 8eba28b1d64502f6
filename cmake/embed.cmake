# Helpers that embed files into the executable (migrations, web assets).
