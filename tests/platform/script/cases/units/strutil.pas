// a unit used by uses_unit.pas
const
  UnitPrefix = 'U:';

var
  Calls: Integer;

function Tagged(const s: string): string;
begin
  Inc(Calls);
  Result := UnitPrefix + s;
end;

begin
  Calls := 100;
end.
