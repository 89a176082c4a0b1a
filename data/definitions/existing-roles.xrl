<?xml version="1.0" encoding="UTF-8"?>
<!-- The roles of the canonical instance. The server reads highest-role-id
     alone: roles are numbered 1 to that value, one folder R0000001... each. -->
<existing-roles highest-role-id="3">
  <role id="1" name="administrator" folder="R0000001"/>
  <role id="2" name="clerk" folder="R0000002"/>
  <role id="3" name="auditor" folder="R0000003"/>
</existing-roles>
